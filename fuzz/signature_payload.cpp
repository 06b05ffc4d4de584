// Signature payload decoder: the input is the encoded block (the key
// length's bytes) that a signer's private key turns into a signature; the
// decoder must give back exactly the payload of a well-formed PKCS#1 v1.5
// type 1 block and refuse every other block, as read here independently.

#include "FuzzSupport.h"
#include "signature/RsaDecodeSignature.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kKeyBytes = 64;  // a small key keeps the runs fast

// Deterministic randomness for the test key (test data only).
int counterRandom(void*, unsigned char* out, std::size_t length) {
    static std::uint32_t x = 0x12345678u;
    for (std::size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<unsigned char>(x >> 24);
    }
    return 0;
}

mbedtls_rsa_context* key() {
    static mbedtls_rsa_context* context = [] {
        auto* rsa = new mbedtls_rsa_context;
        mbedtls_rsa_init(rsa, MBEDTLS_RSA_PKCS_V15, 0);
        FUZZ_CHECK(mbedtls_rsa_gen_key(rsa, counterRandom, nullptr, kKeyBytes * 8, 65537) == 0);
        return rsa;
    }();
    return context;
}

// The payload of a well-formed block: 00 01, at least eight FF, 00, payload
// (empty when the 00 is the last byte: the signature of an empty text).
bool wellFormed(const std::uint8_t* block, std::size_t& payloadAt) {
    if (block[0] != 0x00 || block[1] != 0x01) return false;
    std::size_t at = 2;
    while (at < kKeyBytes && block[at] == 0xFF) ++at;
    if (at >= kKeyBytes || block[at] != 0x00 || at - 2 < 8) return false;
    payloadAt = at + 1;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t block[kKeyBytes] = {0};
    // Short inputs make the tail of a block behind 00 01 FF.. 00, so that the
    // fuzzer reaches well-formed blocks from small seeds.
    if (size < kKeyBytes) {
        std::memset(block, 0xFF, kKeyBytes);
        block[0] = 0x00;
        block[1] = 0x01;
        block[kKeyBytes - size - 1] = 0x00;
        std::memcpy(block + kKeyBytes - size, data, size);
        if (kKeyBytes - size - 1 < 2) return 0;
    } else {
        std::memcpy(block, data, kKeyBytes);
    }
    std::uint8_t signature[kKeyBytes];
    if (mbedtls_rsa_private(key(), counterRandom, nullptr, block, signature) != 0) return 0;  // block >= modulus

    std::vector<std::uint8_t> out(kKeyBytes + 16, 0xA5);
    std::size_t outLength = 12345;
    const int result = rsa_pkcs1_decodesignature(key(), 0, &outLength, out.data(), signature);
    // Nothing is written past the largest payload a key of this length carries.
    for (std::size_t i = kKeyBytes - 11; i < out.size(); ++i) FUZZ_CHECK(out[i] == 0xA5);
    std::size_t payloadAt = 0;
    if (!wellFormed(block, payloadAt)) {
        FUZZ_CHECK(result != 0 && outLength == 0);
        return 0;
    }
    const std::size_t payloadLength = kKeyBytes - payloadAt;
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(outLength == payloadLength);
    FUZZ_CHECK(std::memcmp(out.data(), block + payloadAt, payloadLength) == 0);
    return 0;
}
