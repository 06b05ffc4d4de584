#pragma once
// AES-256-CBC over mbed TLS: one-shot operations that leave the caller's IV
// alone, and chunk operations that carry the IVs over from call to call (so
// that a long stream is one CBC chain) with an optional Camellia-256-CBC
// layer under the same key. Keys are 32 bytes, IVs 16 bytes, lengths
// multiples of 16. Results are library codes: kAesLength (-34) for a length
// that is not a multiple of 16, kCryptoFailed for any other refusal of the
// crypto library.

#include "TypV2ErrorCode.h"

#include <mbedtls/aes.h>

#include <cstdint>

class TypV2InstanceCreator;

class TypV2AES {
public:
    TypV2AES();
    virtual ~TypV2AES();
    TypV2AES(const TypV2AES&) = delete;
    TypV2AES& operator=(const TypV2AES&) = delete;

    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator);
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode crypter(const std::uint8_t* input, std::int64_t length, const std::uint8_t* iv,
                                   const std::uint8_t* key, std::uint8_t* output);
    virtual TypV2ErrorCode decrypter(const std::uint8_t* input, std::int64_t length, const std::uint8_t* iv,
                                     const std::uint8_t* key, std::uint8_t* output);
    virtual TypV2ErrorCode zeroiv(std::uint8_t* iv);

    // camellia switches the Camellia layer on only when it equals 1.
    TypV2ErrorCode crypterchunk2(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                 std::uint8_t* camelliaIv, const std::uint8_t* key, std::uint8_t* output,
                                 std::int64_t camellia);
    TypV2ErrorCode decrypterchunk2(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                   std::uint8_t* camelliaIv, const std::uint8_t* key, std::uint8_t* output,
                                   std::int64_t camellia);
    TypV2ErrorCode crypterchunk(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                const std::uint8_t* key, std::uint8_t* output);
    TypV2ErrorCode decrypterchunk(const std::uint8_t* input, std::int64_t length, std::uint8_t* aesIv,
                                  const std::uint8_t* key, std::uint8_t* output);

private:
    TypV2InstanceCreator* creator_ = nullptr;
    mbedtls_aes_context aes_;
};
