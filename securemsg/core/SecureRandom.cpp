#include "core/SecureRandom.h"

namespace {
const unsigned char kPersonalisation[] = "securemsg random";
}

SecureRandom::SecureRandom() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    status_ =
        mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, kPersonalisation, sizeof kPersonalisation - 1);
}

SecureRandom::~SecureRandom() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
}

int SecureRandom::fill(unsigned char* out, std::size_t count) {
    if (status_ != 0) return status_;
    return mbedtls_ctr_drbg_random(&drbg_, out, count);
}

int SecureRandom::generate(void* self, unsigned char* out, std::size_t count) {
    return static_cast<SecureRandom*>(self)->fill(out, count);
}

long SecureRandom::nonNegative31() {
    unsigned char bytes[4] = {0};
    if (fill(bytes, sizeof bytes) != 0) return -1;
    const unsigned long value = (static_cast<unsigned long>(bytes[0]) << 24) |
                                (static_cast<unsigned long>(bytes[1]) << 16) |
                                (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    return static_cast<long>(value & 0x7FFFFFFFul);
}
