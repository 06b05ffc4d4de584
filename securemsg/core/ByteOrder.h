#pragma once
// The byte order of the library's formats: 64-bit values stored with their
// most significant byte first, whatever the host's own order.

#include <cstdint>

inline void putBigEndian64(std::uint64_t value, std::uint8_t* out) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

inline std::uint64_t getBigEndian64(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | in[i];
    return value;
}
