/*
 * Owns one calloc'd block whose bytes are always wiped before they are freed, both when the buffer
 * is resized and when it is destroyed or moved over. The failed_ flag records only the most recent
 * allocation, so valid() can be checked after the constructor or resize().
 */
#include "core/SecretBuffer.h"

#include <mbedtls/platform_util.h>

#include <cstdlib>
#include <utility>

SecretBuffer::SecretBuffer(std::size_t size) { resize(size); }

SecretBuffer::~SecretBuffer() { release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      failed_(std::exchange(other.failed_, false)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

bool SecretBuffer::resize(std::size_t size) {
    // Releasing first means the old bytes are wiped even when the new allocation fails. It also
    // clears failed_, so resize(0) leaves an empty buffer that is valid.
    release();
    if (size == 0) return true;
    // calloc gives the zero-filled contents that the header promises.
    data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (data_ == nullptr) {
        failed_ = true;
        return false;
    }
    size_ = size;
    return true;
}

void SecretBuffer::wipe() {
    if (data_ != nullptr) mbedtls_platform_zeroize(data_, size_);
}

// Clearing failed_ here lets a later resize that succeeds make the buffer valid again.
void SecretBuffer::release() {
    wipe();
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    failed_ = false;
}
