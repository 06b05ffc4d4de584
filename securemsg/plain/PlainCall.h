#pragma once
// The boundary of every plain function: no C++ exception may cross into a
// host program written in C. Whatever a body throws (in practice only
// std::bad_alloc from a container that could not grow) ends the call with
// -96, memory exhausted; a function without a result just stops.

#include "TypV2ErrorCode.h"

#include <cstdint>

template <typename Body>
std::int64_t plainCall(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return ZorErr::kMemory;
    }
}

template <typename Body>
void plainCallVoid(Body&& body) noexcept {
    try {
        body();
    } catch (...) {}
}
