#include "signature/RsaDecodeSignature.h"

#include "SecretBuffer.h"
#include "SecureRandom.h"

#include <cstring>

namespace {

constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 1024;
constexpr std::size_t kMinPaddingBytes = 8;
constexpr std::size_t kDigestInfoPayload = 34;
constexpr std::size_t kAlgorithmByte = 13;
// DigestInfo prefix of the MD2/MD4/MD5 family, algorithm number set to 0.
const unsigned char kDigestInfoPrefix[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                           0x86, 0xF7, 0x0D, 0x02, 0x00, 0x05, 0x00, 0x04, 0x10};

}  // namespace

int rsa_pkcs1_decodesignature(mbedtls_rsa_context* context, int mode, std::size_t* outLength, unsigned char* out,
                              const unsigned char* signature) {
    if (context == nullptr || outLength == nullptr || out == nullptr || signature == nullptr)
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    *outLength = 0;
    const std::size_t keyLength = mbedtls_rsa_get_len(context);
    if (keyLength < kMinKeyBytes || keyLength > kMaxKeyBytes) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;

    SecretBuffer decoded(keyLength);
    if (!decoded.valid()) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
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
    while (at < keyLength - 1 && p[at] == 0xFF) ++at;
    // At least eight 0xFF bytes, as every PKCS#1 v1.5 signature has: the
    // payload then never exceeds the key length minus 11.
    if (at >= keyLength - 1 || p[at] != 0x00 || at < 2 + kMinPaddingBytes) return MBEDTLS_ERR_RSA_INVALID_PADDING;
    ++at;

    const std::size_t payloadLength = keyLength - at;
    std::memcpy(out, p + at, payloadLength);
    if (payloadLength == kDigestInfoPayload) {
        out[kAlgorithmByte] = 0;
        if (std::memcmp(out, kDigestInfoPrefix, sizeof kDigestInfoPrefix) != 0) {
            std::memset(out, 0, payloadLength);
            return MBEDTLS_ERR_RSA_VERIFY_FAILED;
        }
    }
    *outLength = payloadLength;
    return 0;
}
