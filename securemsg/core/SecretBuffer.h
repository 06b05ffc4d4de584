#pragma once
// The one owner of bytes that hold codes, keys, pass phrases or plain text:
// it wipes them with mbedtls_platform_zeroize before they are released, so a
// forgotten wipe cannot happen and the compiler cannot drop it.

#include <mbedtls/platform_util.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SecretBuffer {
public:
    SecretBuffer() = default;
    // A zero-filled buffer of size bytes; valid() is false when memory ran out.
    explicit SecretBuffer(std::size_t size);
    ~SecretBuffer();

    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    // Wipes and frees the old bytes, then holds size zero bytes; false when
    // memory ran out (the buffer is then empty).
    bool resize(std::size_t size);
    void wipe();

    // False after an allocation that failed; an empty buffer that was never
    // asked for memory is valid.
    bool valid() const { return !failed_; }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    char* chars() { return reinterpret_cast<char*>(data_); }
    const char* chars() const { return reinterpret_cast<const char*>(data_); }
    std::size_t size() const { return size_; }

private:
    void release();
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool failed_ = false;
};

// The allocator of standard containers that hold such bytes (decrypted
// routing values, attachment names): every block is wiped before it goes
// back to the heap, also the ones a growing container leaves behind.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        mbedtls_platform_zeroize(block, count * sizeof(T));
        std::allocator<T>{}.deallocate(block, count);
    }
    friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// A text or a byte vector whose heap storage is wiped when released (a short
// text kept inside the string object itself never reaches the heap).
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using SecretChars = std::vector<char, WipingAllocator<char>>;
