#pragma once
// The owner of one malloc'd block of bytes (or of a zero-terminated text):
// move-only, frees what it holds when it goes away. The wiping variant clears
// the whole block with mbedtls_platform_zeroize before it is freed, so a
// buffer that held codes, keys or plain text never goes back to the heap as
// it was. release() hands the block to a caller that frees it itself (the
// plain functions hand malloc'd results to host programs).
//
// SecretBuffer stays the library's growable wiped buffer; this owner is for
// blocks that a function or a host program allocated with malloc.

#include <mbedtls/platform_util.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

using FreeBytesFunction = void (*)(void*);

inline void freeOwnedBytes(void* data) { std::free(data); }

template <typename T, bool Wipe, FreeBytesFunction Free = &freeOwnedBytes>
class OwnedBytes {
public:
    OwnedBytes() = default;
    // Takes data, a block of size bytes (the size that is wiped).
    OwnedBytes(T* data, std::size_t size) : data_(data), size_(data != nullptr ? size : 0) {}
    ~OwnedBytes() { reset(); }

    OwnedBytes(OwnedBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    OwnedBytes& operator=(OwnedBytes&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    OwnedBytes(const OwnedBytes&) = delete;
    OwnedBytes& operator=(const OwnedBytes&) = delete;

    // Releases what is held (wiped first in the wiping variant), then holds
    // data, a block of size bytes.
    void reset(T* data = nullptr, std::size_t size = 0) {
        if (data_ != nullptr) {
            if constexpr (Wipe) {
                if (size_ > 0) mbedtls_platform_zeroize(data_, size_);
            }
            Free(data_);
        }
        data_ = data;
        size_ = data != nullptr ? size : 0;
    }

    // Takes a zero-terminated text; its length and terminator are what is wiped.
    void resetText(T* text) {
        static_assert(sizeof(T) == 1, "a text is made of single bytes");
        reset(text, text != nullptr ? std::strlen(reinterpret_cast<const char*>(text)) + 1 : 0);
    }

    // Hands the block out without freeing it; the owner is then empty.
    T* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

    T* get() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Bytes that hold nothing secret (cipher text, signed layers, routing).
template <typename T = std::uint8_t>
using PlainBytes = OwnedBytes<T, false>;

// Bytes that held plain text, keys or codes.
template <typename T = std::uint8_t>
using WipedBytes = OwnedBytes<T, true>;
