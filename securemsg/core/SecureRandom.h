#pragma once
// Random bytes for keys, IVs and RSA padding: mbed TLS's CTR-DRBG, seeded
// from the operating system's entropy source.

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstddef>

class SecureRandom {
public:
    SecureRandom();
    ~SecureRandom();
    SecureRandom(const SecureRandom&) = delete;
    SecureRandom& operator=(const SecureRandom&) = delete;

    // 0 when seeding succeeded, else the crypto library's code.
    int status() const { return status_; }
    // Fills count bytes; 0 or the crypto library's code.
    int fill(unsigned char* out, std::size_t count);

    // For mbed TLS functions that take a generator: pass &random as p_rng.
    static int generate(void* self, unsigned char* out, std::size_t count);

    // A number from 0 to 2^31 - 1 (the range of the runtime library's rand,
    // so that texts made from it keep their shape); -1 when the generator
    // failed.
    long nonNegative31();

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    int status_ = 0;
};
