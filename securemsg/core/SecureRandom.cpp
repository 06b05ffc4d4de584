/*
 * Wraps one CTR-DRBG that is seeded once in the constructor, whose mbed TLS result is kept in
 * seeded_. Every draw returns that result again before producing bytes, so a generator whose
 * seeding failed never yields output. fill and nonNegative31 report library codes, while generate
 * hands raw mbed TLS codes to mbed TLS callers.
 */
#include "core/SecureRandom.h"

#include "core/MbedTlsResult.h"

#include <mbedtls/platform_util.h>

#include <algorithm>

namespace {
const unsigned char kPersonalisation[] = "securemsg random";
}

SecureRandom::SecureRandom() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    // The length leaves out the string's terminator.
    seeded_ =
        mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, kPersonalisation, sizeof kPersonalisation - 1);
}

SecureRandom::~SecureRandom() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
}

TypV2ErrorCode SecureRandom::status() const { return mbedtlsresult::toLibrary(seeded_, ZorErr::kRandom); }

// The generator gives at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes a call.
int SecureRandom::draw(unsigned char* out, std::size_t count) {
    // A failed seeding is returned on every call, not only the first.
    if (seeded_ != 0) return seeded_;
    for (std::size_t done = 0; done < count;) {
        // With a limit of 1024, for example, 2500 bytes are drawn as 1024, 1024 and 452.
        const std::size_t take = std::min<std::size_t>(count - done, MBEDTLS_CTR_DRBG_MAX_REQUEST);
        if (const int failed = mbedtls_ctr_drbg_random(&drbg_, out + done, take)) return failed;
        done += take;
    }
    return 0;
}

TypV2ErrorCode SecureRandom::fill(unsigned char* out, std::size_t count) {
    const TypV2ErrorCode result = mbedtlsresult::toLibrary(draw(out, count), ZorErr::kRandom);
    // A partial fill is wiped so that no caller can use bytes from a generator that failed.
    if (result != ZorErr::kOk && count > 0) mbedtls_platform_zeroize(out, count);
    return result;
}

// This is the static entry point mbed TLS calls with p_rng; self must be the SecureRandom passed
// as p_rng.
int SecureRandom::generate(void* self, unsigned char* out, std::size_t count) {
    return static_cast<SecureRandom*>(self)->draw(out, count);
}

TypV2ErrorCode SecureRandom::nonNegative31(long* out) {
    *out = 0;
    unsigned char bytes[4] = {0};
    const TypV2ErrorCode result = fill(bytes, sizeof bytes);
    if (result != ZorErr::kOk) return result;
    // The four bytes are read big-endian and the top bit is dropped: FF FF FF FF gives 0x7FFFFFFF,
    // which is 2147483647.
    const unsigned long value = (static_cast<unsigned long>(bytes[0]) << 24) |
                                (static_cast<unsigned long>(bytes[1]) << 16) |
                                (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    *out = static_cast<long>(value & 0x7FFFFFFFul);
    return ZorErr::kOk;
}
