#pragma once
// Random bytes for keys, IVs, RSA padding and blinding, message ids and
// boundaries: mbed TLS's CTR-DRBG, seeded from the operating system's
// entropy source when the object is made. A source that gives no bytes is
// kRandom (-52) for the library; nothing drawn from a failed generator is
// ever used.

#include "TypV2ErrorCode.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstddef>

class SecureRandom {
public:
    SecureRandom();
    ~SecureRandom();
    SecureRandom(const SecureRandom&) = delete;
    SecureRandom& operator=(const SecureRandom&) = delete;

    // kOk when seeding succeeded, else kRandom.
    TypV2ErrorCode status() const;
    // Fills count bytes: kOk, or kRandom (out is then wiped).
    TypV2ErrorCode fill(unsigned char* out, std::size_t count);

    // For mbed TLS functions that take a generator: pass &random as p_rng.
    // It answers mbed TLS in mbed TLS's own codes, which come back inside
    // the calling function's result (see MbedTlsResult.h).
    static int generate(void* self, unsigned char* out, std::size_t count);

    // A number from 0 to 2^31 - 1 (the range of the runtime library's rand,
    // so that texts made from it keep their shape) in *out: kOk or kRandom.
    TypV2ErrorCode nonNegative31(long* out);

private:
    int draw(unsigned char* out, std::size_t count);

    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    int seeded_ = 0;  // mbed TLS's result of the seeding
};
