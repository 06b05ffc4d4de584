/*
 * Verifies RSA sign blocks against a signer certificate read from the key folder. InitCreate
 * stores the folder and creates the XML helper. Each verify call first runs readSignBlock, which
 * takes the sign name and the Base64 signature out of the block, loads folder + name + ".pem"
 * through LoadPublicKey and decodes the signature. The integrity check compares a bare SHA-512
 * digest of the data with the RSA-recovered block, while the authentication calls return whatever
 * bytes the block carries. certificate_ and certificateLoaded_ are the shared state: once a
 * certificate loads, later calls reuse it until FreePublicKey, Kill or a new InitCreate clears the
 * flag.
 */
#include "signature/TypZorV2SignatureVerify.h"

#include "core/LibraryObject.h"
#include "core/SecretBuffer.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "core/X509CertFile.h"
#include "keys/TypKeyUtils.h"
#include "signature/RsaDecodeSignature.h"
#include "core/Base64.h"
#include "core/MakeObject.h"
#include "core/MbedTlsResult.h"

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Output size of SHA-512 in bytes; it is also the hash length handed to the RSA check.
constexpr std::size_t kDigestSize = 64;
// Upper bound on hashed input; 1000000001 bytes is refused with kDataTooLong before any byte is
// read.
constexpr std::uint64_t kMaxDigestData = 1000000000;

}  // namespace

// The constructor and destructor pair keeps certificate_ initialised for the object's whole life,
// so each free/init pair below works on a valid context.
TypZorV2SignatureVerify::TypZorV2SignatureVerify() { mbedtls_x509_crt_init(&certificate_); }

TypZorV2SignatureVerify::~TypZorV2SignatureVerify() { mbedtls_x509_crt_free(&certificate_); }

// Must run before any verify call: readSignBlock reports kMemory while utils_ is still null.
TypV2ErrorCode TypZorV2SignatureVerify::InitCreate(TypV2InstanceCreator* creator, const char* keyFolder) {
    creator_ = creator;
    certificateLoaded_ = false;
    // A folder of up to kMaxKeyFolder (2047) characters fits keyFolder_ with its terminator; the
    // tests show 2048 giving kBadKeyFolder on an object that then initialises normally.
    if (keyFolder == nullptr || std::strlen(keyFolder) > kMaxKeyFolder) return ZorErr::kBadKeyFolder;
    std::memcpy(keyFolder_, keyFolder, std::strlen(keyFolder) + 1);
    // keyUtils_ is only created when utils_ was, so a failure here leaves the second helper null.
    TypV2ErrorCode result = makeObject(creator_, utils_);
    if (result == ZorErr::kOk) result = makeObject(creator_, keyUtils_, creator_);
    return result;
}

// FreePublicKey runs first, so the certificate is released even when a helper was never created.
TypV2ErrorCode TypZorV2SignatureVerify::Kill() {
    FreePublicKey();
    releaseLibraryObject(utils_);
    releaseLibraryObject(keyUtils_);
    return ZorErr::kOk;
}

// digestLength is zeroed before any check, so a caller passing it sees 0 on every failure. Null
// data is accepted only with length 0, which lets the digest of nothing be taken.
TypV2ErrorCode TypZorV2SignatureVerify::DigestSHA512(const std::uint8_t* data, std::uint64_t length,
                                                     std::uint8_t* digest, std::uint64_t* digestLength) {
    if (digestLength != nullptr) *digestLength = 0;
    if (length > kMaxDigestData) return ZorErr::kDataTooLong;
    if (digest == nullptr || digestLength == nullptr || (data == nullptr && length > 0)) return ZorErr::kNullInput;
    // The final 0 selects SHA-512 rather than SHA-384, giving kDigestSize bytes.
    mbedtls_sha512_ret(data, length, digest, 0);
    *digestLength = kDigestSize;
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2SignatureVerify::LoadPublicKey(const char* fileName) {
    // Once a certificate is loaded, any later name is ignored and kOk returned; the tests show a
    // bob block failing on a verifier that first checked alice.
    if (certificateLoaded_) return ZorErr::kOk;
    // Resetting the context first means a parse never builds on what an earlier failed attempt
    // left.
    mbedtls_x509_crt_free(&certificate_);
    mbedtls_x509_crt_init(&certificate_);
    // The name comes with the message: only a file of the key folder.
    if (fileName == nullptr || fileName[0] == '.' || std::strchr(fileName, '/') != nullptr)
        return ZorErr::kSignerCertificate;
    // No separator is inserted, so a folder "keys/" and "a.pem" give "keys/a.pem"; a folder
    // without a trailing slash merges into the file name.
    const std::string path = std::string(keyFolder_) + fileName;
    // Cleared so that errno, read through fromErrno for the fallback code, reflects only this
    // parse.
    errno = 0;
    int loaded = x509parse_crtfile(&certificate_, path.c_str());
    // Only an RSA key passing mbedtls_rsa_check_pubkey is accepted; an EC certificate yields
    // MBEDTLS_ERR_PK_TYPE_MISMATCH, which the tests see as kSignerCertificate.
    if (loaded == 0)
        loaded = mbedtls_pk_get_type(&certificate_.pk) == MBEDTLS_PK_RSA
                     ? mbedtls_rsa_check_pubkey(mbedtls_pk_rsa(certificate_.pk))
                     : MBEDTLS_ERR_PK_TYPE_MISMATCH;
    // On failure the context is emptied and certificateLoaded_ stays false, so a later call may
    // load another file.
    if (loaded != 0) {
        mbedtls_x509_crt_free(&certificate_);
        mbedtls_x509_crt_init(&certificate_);
        return mbedtlsresult::toLibrary(loaded, memoryfailure::fromErrno(ZorErr::kSignerCertificate));
    }
    certificateLoaded_ = true;
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2SignatureVerify::FreePublicKey() {
    if (certificateLoaded_) {
        mbedtls_x509_crt_free(&certificate_);
        mbedtls_x509_crt_init(&certificate_);
        certificateLoaded_ = false;
    }
    return ZorErr::kOk;
}

// The order matters: nameOut is filled before the certificate loads and before any signature
// check, so callers get the name whatever the outcome; the certificate loads before the Base64 is
// decoded.
TypV2ErrorCode TypZorV2SignatureVerify::readSignBlock(const char* block, char* nameOut, std::uint8_t* signature,
                                                      std::size_t* signatureLength) {
    *signatureLength = 0;
    if (utils_ == nullptr) return ZorErr::kMemory;
    // One byte beyond kMaxSignContent leaves room for the terminator.
    std::string content(kMaxSignContent + 1, '\0');
    TypV2ErrorCode result = utils_->ExtractSmallValueFromXMLLight(block, "SIGN", 1, content.data(), 0, kMaxSignContent);
    if (result != ZorErr::kOk) return result;
    result = utils_->ExtractSmallValueFromXMLLight(content.c_str(), "N", 1, nameOut, 0, kMaxSignName);
    if (result != ZorErr::kOk) return result;
    std::string text(kMaxSignContent + 1, '\0');
    result = utils_->ExtractSmallValueFromXMLLight(content.c_str(), "S", 1, text.data(), 0, kMaxSignContent);
    if (result != ZorErr::kOk) return result;
    // The sign name plus ".pem" is the certificate file; the name rules in LoadPublicKey apply to
    // it.
    result = LoadPublicKey((std::string(nameOut) + ".pem").c_str());
    if (result != ZorErr::kOk) return result;
    SecretBuffer decoded;
    std::size_t decodedLength = 0;
    result = base64::decode(text.c_str(), kMaxSignature, decoded, decodedLength);
    if (result != ZorErr::kOk) return result;
    std::memcpy(signature, decoded.data(), decodedLength);
    *signatureLength = decodedLength;
    return ZorErr::kOk;
}

// Checks run in a fixed order (block, data, name, then length), so a call with several faults
// reports the first; data must be non-null even for length 0.
TypV2ErrorCode TypZorV2SignatureVerify::VerifySignAndIntegrityDataFromXMLSignBlock(const char* block,
                                                                                   const std::uint8_t* data,
                                                                                   std::uint64_t length,
                                                                                   char* nameOut) {
    if (block == nullptr) return ZorErr::kNullSignBlock;
    if (data == nullptr) return ZorErr::kNoPointer;
    if (nameOut == nullptr) return ZorErr::kNullSignName;
    nameOut[0] = '\0';
    if (length > kMaxDigestData) return ZorErr::kDataTooLong;
    std::uint8_t digest[kDigestSize];
    std::uint64_t digestLength = 0;
    // The digest is taken before the block is read, so a too-long or empty input is judged without
    // touching the certificate.
    TypV2ErrorCode result = DigestSHA512(data, length, digest, &digestLength);
    if (result != ZorErr::kOk) return result;
    std::uint8_t signature[kMaxSignature];
    std::size_t signatureLength = 0;
    result = readSignBlock(block, nameOut, signature, &signatureLength);
    if (result != ZorErr::kOk) return result;
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(certificate_.pk);
    // The signature must be exactly the modulus size: 256 bytes for a 2048-bit key, 128 for
    // 1024-bit, so a block from another key size fails here before RSA runs.
    if (signatureLength != mbedtls_rsa_get_len(rsa)) return ZorErr::kBadSignature;
    errno = 0;
    // MBEDTLS_MD_NONE with a 64-byte hash makes the check compare the raw digest as the PKCS#1
    // v1.5 payload, without a DigestInfo wrapper.
    const int verified = mbedtls_rsa_pkcs1_verify(rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_NONE,
                                                  kDigestSize, digest, signature);
    return verified == 0 ? ZorErr::kOk
                         : mbedtlsresult::toLibrary(verified, memoryfailure::fromErrno(ZorErr::kBadSignature));
}

TypV2ErrorCode TypZorV2SignatureVerify::VerifyXMLSignBlockAuthentificationData(const char* block, char* nameOut,
                                                                               std::uint8_t* payloadOut,
                                                                               std::uint64_t* payloadLength) {
    // Outputs are cleared as soon as their pointers exist, so callers see an empty payload on
    // every failure.
    if (payloadLength != nullptr) *payloadLength = 0;
    if (payloadOut != nullptr) payloadOut[0] = 0;
    if (block == nullptr) return ZorErr::kNullSignBlock;
    if (nameOut == nullptr) return ZorErr::kNullSignName;
    if (payloadOut == nullptr || payloadLength == nullptr) return ZorErr::kNullBuffer;
    nameOut[0] = '\0';
    std::uint8_t signature[kMaxSignature];
    std::size_t signatureLength = 0;
    TypV2ErrorCode result = readSignBlock(block, nameOut, signature, &signatureLength);
    if (result != ZorErr::kOk) return result;
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(certificate_.pk);
    // Receives the payload length; for a mode-1 block of empty text it is 64, the digest of
    // nothing.
    std::size_t carried = 0;
    if (signatureLength != mbedtls_rsa_get_len(rsa)) return ZorErr::kBadSignature;
    errno = 0;
    const int decoded = rsa_pkcs1_decodesignature(rsa, 0, &carried, payloadOut, signature);
    if (decoded != 0) return mbedtlsresult::toLibrary(decoded, memoryfailure::fromErrno(ZorErr::kBadSignature));
    *payloadLength = carried;
    return ZorErr::kOk;
}

// The payload is decoded into a local buffer of kPayloadCapacity bytes and discarded; only the
// result code is returned.
TypV2ErrorCode TypZorV2SignatureVerify::VerifyXMLSignBlockAuthentificationOnly(const char* block, char* nameOut) {
    std::uint8_t payload[kPayloadCapacity];
    std::uint64_t length = 0;
    return VerifyXMLSignBlockAuthentificationData(block, nameOut, payload, &length);
}
