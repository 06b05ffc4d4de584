/*
 * Runs AES-256-CBC in one reused context. crypter and decrypter work on a private copy of the IV,
 * so the caller's IV is left unchanged. The chunk variants let mbed TLS advance the caller's IVs,
 * so successive calls continue one CBC stream. With camellia == 1 they add a Camellia-256-CBC
 * layer over the AES output. Every mbed TLS result passes through toLibrary, and a length that is
 * negative or not a multiple of 16, such as 20, returns kAesLength before any key is set.
 */
#include "core/TypV2AES.h"

#include "core/MbedTlsResult.h"

#include <mbedtls/camellia.h>
#include <mbedtls/platform_util.h>

#include <cstring>

namespace {
// Keys must therefore be 32 bytes long.
constexpr unsigned kKeyBits = 256;
constexpr std::size_t kIvSize = 16;

TypV2ErrorCode lengthCheck(std::int64_t length) {
    return length < 0 || length % 16 != 0 ? ZorErr::kAesLength : ZorErr::kOk;
}
}  // namespace

TypV2AES::TypV2AES() { mbedtls_aes_init(&aes_); }

TypV2AES::~TypV2AES() { mbedtls_aes_free(&aes_); }

// The creator is only stored; set-up cannot fail.
TypV2ErrorCode TypV2AES::InitCreate(TypV2InstanceCreator* creator) {
    creator_ = creator;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2AES::Kill() {
    // The context holds the last key schedule: wipe it.
    mbedtls_aes_free(&aes_);
    // Initialising again leaves the context usable for another setkey after Kill.
    mbedtls_aes_init(&aes_);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2AES::zeroiv(std::uint8_t* iv) {
    // A null IV is skipped, and the call still returns kOk.
    if (iv != nullptr) std::memset(iv, 0, kIvSize);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2AES::crypter(const std::uint8_t* input, std::int64_t length, const std::uint8_t* iv,
                                 const std::uint8_t* key, std::uint8_t* output) {
    if (TypV2ErrorCode bad = lengthCheck(length)) return bad;
    std::uint8_t privateIv[kIvSize];
    // mbed TLS overwrites the IV it is given, so the copy keeps the caller's IV unchanged, and the
    // copy is wiped afterwards.
    std::memcpy(privateIv, iv, kIvSize);
    int result = mbedtls_aes_setkey_enc(&aes_, key, kKeyBits);
    if (result == 0)
        result = mbedtls_aes_crypt_cbc(&aes_, MBEDTLS_AES_ENCRYPT, static_cast<std::size_t>(length), privateIv, input,
                                       output);
    mbedtls_platform_zeroize(privateIv, sizeof privateIv);
    return mbedtlsresult::toLibrary(result);
}

TypV2ErrorCode TypV2AES::decrypter(const std::uint8_t* input, std::int64_t length, const std::uint8_t* iv,
                                   const std::uint8_t* key, std::uint8_t* output) {
    if (TypV2ErrorCode bad = lengthCheck(length)) return bad;
    std::uint8_t privateIv[kIvSize];
    std::memcpy(privateIv, iv, kIvSize);
    int result = mbedtls_aes_setkey_dec(&aes_, key, kKeyBits);
    if (result == 0)
        result = mbedtls_aes_crypt_cbc(&aes_, MBEDTLS_AES_DECRYPT, static_cast<std::size_t>(length), privateIv, input,
                                       output);
    mbedtls_platform_zeroize(privateIv, sizeof privateIv);
    return mbedtlsresult::toLibrary(result);
}

// Both CBC layers run in place over the output: mbed TLS allows input and
// output to be the same buffer, so the layer needs no buffer of its own.
TypV2ErrorCode TypV2AES::crypterchunk2(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                       std::uint8_t* camelliaIv, const std::uint8_t* key, std::uint8_t* output,
                                       std::int64_t camellia) {
    if (TypV2ErrorCode bad = lengthCheck(length)) return bad;
    int result = mbedtls_aes_setkey_enc(&aes_, key, kKeyBits);
    if (result == 0)
        result =
            mbedtls_aes_crypt_cbc(&aes_, MBEDTLS_AES_ENCRYPT, static_cast<std::size_t>(length), aesIv, input, output);
    // Camellia encrypts the AES output in place, and its context is freed on every path.
    if (result == 0 && camellia == 1) {
        mbedtls_camellia_context layer;
        mbedtls_camellia_init(&layer);
        result = mbedtls_camellia_setkey_enc(&layer, key, kKeyBits);
        if (result == 0)
            result = mbedtls_camellia_crypt_cbc(&layer, MBEDTLS_CAMELLIA_ENCRYPT, static_cast<std::size_t>(length),
                                                camelliaIv, output, output);
        mbedtls_camellia_free(&layer);
    }
    return mbedtlsresult::toLibrary(result);
}

TypV2ErrorCode TypV2AES::decrypterchunk2(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                         std::uint8_t* camelliaIv, const std::uint8_t* key, std::uint8_t* output,
                                         std::int64_t camellia) {
    if (TypV2ErrorCode bad = lengthCheck(length)) return bad;
    int result = 0;
    const std::uint8_t* aesInput = input;
    // Decryption undoes the layers in reverse order: Camellia first into output, then AES over
    // that output in place.
    if (camellia == 1) {
        mbedtls_camellia_context layer;
        mbedtls_camellia_init(&layer);
        result = mbedtls_camellia_setkey_dec(&layer, key, kKeyBits);
        if (result == 0)
            result = mbedtls_camellia_crypt_cbc(&layer, MBEDTLS_CAMELLIA_DECRYPT, static_cast<std::size_t>(length),
                                                camelliaIv, input, output);
        mbedtls_camellia_free(&layer);
        aesInput = output;
    }
    // The AES step is skipped once the Camellia step has failed, so only the first failure is
    // reported.
    if (result == 0) result = mbedtls_aes_setkey_dec(&aes_, key, kKeyBits);
    if (result == 0)
        result = mbedtls_aes_crypt_cbc(&aes_, MBEDTLS_AES_DECRYPT, static_cast<std::size_t>(length), aesIv, aesInput,
                                       output);
    return mbedtlsresult::toLibrary(result);
}

TypV2ErrorCode TypV2AES::crypterchunk(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                      const std::uint8_t* key, std::uint8_t* output) {
    // The call passes no Camellia IV and camellia 0, so only the AES layer runs and aesIv still
    // advances.
    return crypterchunk2(input, length, aesIv, nullptr, key, output, 0);
}

TypV2ErrorCode TypV2AES::decrypterchunk(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                        const std::uint8_t* key, std::uint8_t* output) {
    return decrypterchunk2(input, length, aesIv, nullptr, key, output, 0);
}
