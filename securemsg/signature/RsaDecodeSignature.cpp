#include "signature/RsaDecodeSignature.h"

#include "core/SecretBuffer.h"
#include "core/SecureRandom.h"

#include <cstring>

namespace {

constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 1024;
constexpr std::size_t kMinPaddingBytes = 8;

}  // namespace

int rsa_pkcs1_decodesignature(mbedtls_rsa_context* context, int mode, std::size_t* outLength, unsigned char* out,
                              const unsigned char* signature) {
    if (context == nullptr || outLength == nullptr || out == nullptr || signature == nullptr)
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    *outLength = 0;
    const std::size_t keyLength = mbedtls_rsa_get_len(context);
    if (keyLength < kMinKeyBytes || keyLength > kMaxKeyBytes) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;

    SecretBuffer decoded(keyLength);
    if (!decoded.valid()) return MBEDTLS_ERR_MPI_ALLOC_FAILED;
    int result;
    if (mode == 0) {
        result = mbedtls_rsa_public(context, signature, decoded.data());
    } else {
        SecureRandom random;
        result = mbedtls_rsa_private(context, SecureRandom::generate, &random, signature, decoded.data());
    }
    if (result != 0) return result;

    const unsigned char* p = decoded.data();
    if (context->padding != MBEDTLS_RSA_PKCS_V15 || p[0] != 0x00 || p[1] != 0x01)
        return MBEDTLS_ERR_RSA_INVALID_PADDING;
    std::size_t at = 2;
    while (at < keyLength && p[at] == 0xFF) ++at;
    // At least eight 0xFF bytes, as every PKCS#1 v1.5 signature has: the
    // payload then never exceeds the key length minus 11. The zero byte may
    // be the last one: an empty text is signed as an empty payload.
    if (at >= keyLength || p[at] != 0x00 || at < 2 + kMinPaddingBytes) return MBEDTLS_ERR_RSA_INVALID_PADDING;
    ++at;

    // The payload is handed out as it was signed, whatever its length: a
    // text of 34 bytes is no DigestInfo to be checked or altered.
    const std::size_t payloadLength = keyLength - at;
    std::memcpy(out, p + at, payloadLength);
    *outLength = payloadLength;
    return 0;
}
