#pragma once
// The one owner of bytes that hold codes, keys, pass phrases or plain text:
// it wipes them with mbedtls_platform_zeroize before they are released, so a
// forgotten wipe cannot happen and the compiler cannot drop it.

#include <cstddef>
#include <cstdint>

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
