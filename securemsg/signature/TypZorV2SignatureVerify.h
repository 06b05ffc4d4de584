#pragma once
// Checks and opens sign blocks with the signer's certificate file
// folder + sign name + ".pem". One verifier serves one signer: the first
// certificate it loads is kept for every later check.

#include "TypV2ErrorCode.h"

#include <mbedtls/x509_crt.h>

#include <cstdint>

class TypV2InstanceCreator;
class TypV2Utils;
class TypKeyUtils;

class TypZorV2SignatureVerify {
public:
    static constexpr std::size_t kMaxKeyFolder = 2047;
    static constexpr std::size_t kMaxSignName = 48;       // sign name outputs hold 49 bytes
    static constexpr std::size_t kMaxSignContent = 4097;  // "SIGN" and "S" values
    static constexpr std::size_t kMaxSignature = 4096;
    // Room a payload output needs whatever the key (the library's limit).
    static constexpr std::size_t kPayloadCapacity = 4112;

    TypZorV2SignatureVerify();
    virtual ~TypZorV2SignatureVerify();
    TypZorV2SignatureVerify(const TypZorV2SignatureVerify&) = delete;
    TypZorV2SignatureVerify& operator=(const TypZorV2SignatureVerify&) = delete;

    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator, const char* keyFolder);
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode DigestSHA512(const std::uint8_t* data, std::uint64_t length, std::uint8_t* digest,
                                        std::uint64_t* digestLength);
    // fileName is sign name + ".pem", a plain file name in the key folder.
    virtual TypV2ErrorCode LoadPublicKey(const char* fileName);
    virtual TypV2ErrorCode FreePublicKey();

    // A mode 1 sign block against the data; nameOut receives the sign name.
    TypV2ErrorCode VerifySignAndIntegrityDataFromXMLSignBlock(const char* block, const std::uint8_t* data,
                                                              std::uint64_t length, char* nameOut);
    // The bytes carried by a sign block of another mode, into payloadOut
    // (at least the key length minus 10 bytes; kPayloadCapacity always fits).
    TypV2ErrorCode VerifyXMLSignBlockAuthentificationData(const char* block, char* nameOut, std::uint8_t* payloadOut,
                                                          std::uint64_t* payloadLength);
    TypV2ErrorCode VerifyXMLSignBlockAuthentificationOnly(const char* block, char* nameOut);

private:
    // Reads the sign block into the name and the decoded signature, and
    // loads the certificate of that name.
    TypV2ErrorCode readSignBlock(const char* block, char* nameOut, std::uint8_t* signature,
                                 std::size_t* signatureLength);

    TypV2InstanceCreator* creator_ = nullptr;
    TypV2Utils* utils_ = nullptr;
    TypKeyUtils* keyUtils_ = nullptr;
    bool certificateLoaded_ = false;
    char keyFolder_[kMaxKeyFolder + 2] = {0};
    mbedtls_x509_crt certificate_;
};

class TypZorV1V2SignatureVerify : public TypZorV2SignatureVerify {};
