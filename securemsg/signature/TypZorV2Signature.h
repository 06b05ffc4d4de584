#pragma once
// Signer of sign blocks: an RSA PKCS#1 v1.5 signature (raw, no DigestInfo)
// made with the signer's private key file folder + signer + ".x.NNN.key",
// written as XML light:
//
//   <SIGN><N>sign name</N>\n<S>Base64, a line feed after character 57 and
//   then after every further 60</S></SIGN>
//
// Mode 1 signs the SHA-512 digest of the data; any other mode signs the data
// bytes themselves (at most the key length minus 11). TypZorV1V2Signature
// adds mode 3, the digest-only sign block made without the private key.

#include "TypV2ErrorCode.h"
#include "core/SecretBuffer.h"
#include "core/SecureRandom.h"

#include <mbedtls/pk.h>

#include <cstdint>
#include <string>

class TypV2InstanceCreator;
class TypV2Utils;
class TypKeyUtils;

class TypZorV2Signature {
public:
    static constexpr std::size_t kMaxSignerName = 39;
    static constexpr std::size_t kMaxKeyFolder = 2047;
    static constexpr std::size_t kMaxPassPhrase = 32;
    static constexpr std::uint32_t kMaxSignature = 4096;
    static constexpr std::size_t kMaxSignatureBase64 = 4095;
    static constexpr std::size_t kDigestSize = 64;
    static constexpr std::uint64_t kMaxDigestData = 1000000000;
    // Room an output text needs for any sign block.
    static constexpr std::size_t kSignBlockCapacity = 4400;

    TypZorV2Signature();
    virtual ~TypZorV2Signature();
    TypZorV2Signature(const TypZorV2Signature&) = delete;
    TypZorV2Signature& operator=(const TypZorV2Signature&) = delete;

    // The pass phrase is normalised in the caller's own text (# $ & * - = @
    // become "_") before it is stored.
    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator, const char* signer, const char* keyFolder,
                                      char* passPhrase);
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode SetPassword(char* passPhrase);
    virtual TypV2ErrorCode ZeroPassword();
    // The sign block of the data into out (kSignBlockCapacity bytes).
    virtual TypV2ErrorCode GetSignatureXMLLight(const std::uint8_t* data, std::uint32_t length, char* out,
                                                std::int64_t mode);
    virtual TypV2ErrorCode LoadPrivateKey();
    virtual TypV2ErrorCode FreePrivateKey();
    // signature holds kMaxSignature bytes.
    virtual TypV2ErrorCode Signer(const std::uint8_t* data, std::uint64_t length, std::uint8_t* signature,
                                  std::uint64_t* signatureLength);
    virtual TypV2ErrorCode SignDigestSHA512(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* signature,
                                            std::uint64_t* signatureLength);
    // digest holds 64 bytes.
    virtual TypV2ErrorCode DigestSHA512(const std::uint8_t* data, std::uint64_t length, std::uint8_t* digest,
                                        std::uint64_t* digestLength);
    // Signs from now on under this signer name (at most 39 characters).
    virtual TypV2ErrorCode setsignataire(const char* signer);

    TypV2ErrorCode Crypter(const std::uint8_t* data, std::uint64_t length, std::uint8_t* signature,
                           std::uint64_t* signatureLength);

    // The Base64 text of a sign block's "S" element with its line feeds.
    static std::string wrapSignatureText(const std::string& base64);

protected:
    TypV2InstanceCreator* creator_ = nullptr;
    TypV2Utils* utils_ = nullptr;
    TypKeyUtils* keyUtils_ = nullptr;
    bool keyLoaded_ = false;
    char signer_[kMaxSignerName + 2] = {0};
    char keyFolder_[kMaxKeyFolder + 2] = {0};
    SecretBuffer passPhrase_{kMaxPassPhrase + 1};
    char keyFileName_[48] = {0};
    mbedtls_pk_context key_;
    // Seeded when the signer is made: the signatures of a message, its last
    // one included, draw from it, so that a random source that fails does so
    // before the message's key material is taken.
    SecureRandom random_;
};

// The signer of the plain functions: mode 3 gives the digest-only sign block
//   <SIGN><V>1</V><N>signer</N>\n<S>Base64 of the SHA-512 digest</S></SIGN>
class TypZorV1V2Signature : public TypZorV2Signature {
public:
    TypV2ErrorCode GetSignatureXMLLight(const std::uint8_t* data, std::uint32_t length, char* out,
                                        std::int64_t mode) override;
};
