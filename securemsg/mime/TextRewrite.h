#pragma once
// Two-pass text rewriting for the MIME encoders: a first pass only counts
// the bytes a rewrite produces, a second one writes them into storage of
// exactly that size. Rewrites in place go through wiped work storage.

#include "core/SecretBuffer.h"

#include <cstddef>
#include <cstring>

namespace TextRewrite {

struct CountSink {
    std::size_t count = 0;
    void put(char) { ++count; }
    void put(const char*, std::size_t length) { count += length; }
};

struct BufferSink {
    char* out;
    std::size_t count = 0;
    void put(char c) { out[count++] = c; }
    void put(const char* text, std::size_t length) {
        std::memcpy(out + count, text, length);
        count += length;
    }
};

// Runs rewrite(text, sink) over the zero-terminated text and puts the result
// back into the caller's buffer, which must have room for it. Without work
// memory the text is left unchanged and the result is false.
template <typename Rewrite>
bool inPlace(char* text, Rewrite rewrite) {
    if (text == nullptr) return true;
    CountSink counter;
    rewrite(static_cast<const char*>(text), counter);
    SecretBuffer work(counter.count + 1);
    if (!work.valid()) return false;
    BufferSink writer{work.chars()};
    rewrite(static_cast<const char*>(text), writer);
    std::memcpy(text, work.chars(), counter.count + 1);
    return true;
}

}  // namespace TextRewrite
