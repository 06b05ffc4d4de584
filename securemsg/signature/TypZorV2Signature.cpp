/*
 * Makes RSA sign blocks from the private key file found for a signer, and, in the V1V2 class, a
 * digest-only block. InitCreate stores the signer, the folder and the normalised pass phrase and
 * makes the helper objects. The key is loaded on the first Signer or Crypter call and kept until
 * FreePrivateKey or Kill. GetSignatureXMLLight sends mode 1 through Signer, which hashes with
 * SHA-512 first, and other modes through Crypter, which signs the bytes as given. Both end in
 * SignDigestSHA512, drawing on the object's random_, and the result is Base64-encoded, wrapped and
 * framed in XML.
 */
#include "signature/TypZorV2Signature.h"

#include "core/LibraryObject.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "core/X509CertFile.h"
#include "keys/TypKeyUtils.h"
#include "core/Base64.h"
#include "core/MakeObject.h"
#include "core/MbedTlsResult.h"

#include <mbedtls/rsa.h>
#include <mbedtls/sha512.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The first line of the S element is three characters shorter because "<S>" shares it, so 57 + 3 =
// 60 characters per line.
constexpr std::size_t kFirstLine = 57;  // the first line also holds "<S>"
constexpr std::size_t kLine = 60;

// Replaces each of # $ & * - = @ with '_' in the caller's own buffer; for example, "a-b@c" becomes
// "a_b_c".
void normalisePassPhrase(char* text) {
    for (char* c = text; *c != '\0'; ++c)
        if (std::strchr("#$&*-=@", *c) != nullptr) *c = '_';
}

// The Base64 text of a signature payload, refused beyond maximum characters.
TypV2ErrorCode signatureText(const std::uint8_t* bytes, std::size_t count, std::size_t maximum, std::string& out) {
    const TypV2ErrorCode result = base64::encode(bytes, count, out);
    if (result != ZorErr::kOk) return result;
    // The limit is checked after encoding. 64 bytes give 88 characters and a 512-byte signature
    // gives 684; a payload of 3072 bytes gives 4096 characters and is refused.
    return out.size() > maximum ? ZorErr::kBase64 : ZorErr::kOk;
}

}  // namespace

// The context is initialised here and freed in the destructor. Every reset below pairs free with
// init, so the context stays usable.
TypZorV2Signature::TypZorV2Signature() { mbedtls_pk_init(&key_); }

TypZorV2Signature::~TypZorV2Signature() { mbedtls_pk_free(&key_); }

// A line feed follows characters 57, 117, 177 and so on. For example, 88 characters come out as
// 57, a line feed and 31, with no feed after the last character unless the text ends exactly on a
// line.
std::string TypZorV2Signature::wrapSignatureText(const std::string& base64Text) {
    std::string wrapped;
    // Reserves one byte per line feed plus two, which is enough, since at most size / 60 + 1 feeds
    // are added.
    wrapped.reserve(base64Text.size() + base64Text.size() / kLine + 2);
    for (std::size_t i = 0; i < base64Text.size(); ++i) {
        wrapped += base64Text[i];
        const std::size_t written = i + 1;
        if (written == kFirstLine || (written > kFirstLine && (written - kFirstLine) % kLine == 0)) wrapped += '\n';
    }
    return wrapped;
}

TypV2ErrorCode TypZorV2Signature::InitCreate(TypV2InstanceCreator* creator, const char* signer, const char* keyFolder,
                                             char* passPhrase) {
    creator_ = creator;
    keyLoaded_ = false;
    keyFileName_[0] = '\0';
    TypV2ErrorCode result = ZorErr::kOk;
    // Both names are checked even when the first fails, and a bad folder's code replaces a bad
    // signer's.
    if (signer == nullptr || std::strlen(signer) > kMaxSignerName)
        result = ZorErr::kBadName;
    else
        std::memcpy(signer_, signer, std::strlen(signer) + 1);
    if (keyFolder == nullptr || std::strlen(keyFolder) > kMaxKeyFolder)
        result = ZorErr::kBadKeyFolder;
    else
        std::memcpy(keyFolder_, keyFolder, std::strlen(keyFolder) + 1);
    // The key context is emptied whatever the checks gave, so no earlier key outlives a new
    // InitCreate.
    mbedtls_pk_free(&key_);
    mbedtls_pk_init(&key_);
    if (result != ZorErr::kOk) return result;
    // The helpers are made only after both names are accepted, and the pass phrase is stored last,
    // so a refused pass phrase still leaves the helpers made.
    result = makeObject(creator_, utils_);
    if (result == ZorErr::kOk) result = makeObject(creator_, keyUtils_, creator_);
    if (result != ZorErr::kOk) return result;
    return SetPassword(passPhrase);
}

TypV2ErrorCode TypZorV2Signature::Kill() {
    if (keyLoaded_) FreePrivateKey();
    releaseLibraryObject(utils_);
    releaseLibraryObject(keyUtils_);
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2Signature::SetPassword(char* passPhrase) {
    // A null pass phrase or one over 32 characters is refused before anything changes; the
    // caller's text is altered only after both checks pass.
    if (passPhrase == nullptr || std::strlen(passPhrase) > kMaxPassPhrase) return ZorErr::kBadHexKey;
    if (passPhrase_.size() < kMaxPassPhrase + 1) return ZorErr::kMemory;
    normalisePassPhrase(passPhrase);
    // Wiping first leaves no bytes of a longer earlier pass phrase behind the new terminator.
    passPhrase_.wipe();
    std::memcpy(passPhrase_.data(), passPhrase, std::strlen(passPhrase) + 1);
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2Signature::ZeroPassword() {
    passPhrase_.wipe();
    return ZorErr::kOk;
}

// Does not reload the key: one already loaded under the previous signer stays in use until
// FreePrivateKey.
TypV2ErrorCode TypZorV2Signature::setsignataire(const char* signer) {
    if (signer == nullptr || std::strlen(signer) > kMaxSignerName) return ZorErr::kBadName;
    std::memcpy(signer_, signer, std::strlen(signer) + 1);
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2Signature::LoadPrivateKey() {
    // Loads once per object; later calls reuse the key until FreePrivateKey clears keyLoaded_.
    if (keyLoaded_) return ZorErr::kOk;
    if (keyUtils_ == nullptr) return ZorErr::kMemory;
    // Fills keyFileName_ with the file found for the signer. The path joins folder and name as
    // they are, so the folder must end in its separator.
    TypV2ErrorCode result = keyUtils_->GetSignPrivateKey(signer_, keyFolder_, keyFileName_);
    if (result != ZorErr::kOk) return result;
    const std::string path = std::string(keyFolder_) + keyFileName_;
    mbedtls_pk_free(&key_);
    mbedtls_pk_init(&key_);
    // errno is cleared before each step, so a value seen after a failure comes from that step.
    errno = 0;
    int loaded = parsePrivateKeyFile(&key_, path.c_str(), passPhrase_.chars());
    if (loaded == 0) {
        errno = 0;
        // Only RSA keys that pass the library's private-key consistency check are accepted; any
        // other key type fails as a type mismatch.
        loaded = mbedtls_pk_get_type(&key_) == MBEDTLS_PK_RSA ? mbedtls_rsa_check_privkey(mbedtls_pk_rsa(key_))
                                                              : MBEDTLS_ERR_PK_TYPE_MISMATCH;
    }
    // On any failure the context is reset and keyLoaded_ stays false. A wrong pass phrase gets its
    // own code, and any other failure gets the private-key code.
    if (loaded != 0) {
        mbedtls_pk_free(&key_);
        mbedtls_pk_init(&key_);
        return mbedtlsresult::toLibrary(
            loaded, memoryfailure::fromErrno(loaded == MBEDTLS_ERR_PK_PASSWORD_MISMATCH ? ZorErr::kPassPhraseMismatch
                                                                                        : ZorErr::kPrivateKey));
    }
    keyLoaded_ = true;
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2Signature::FreePrivateKey() {
    mbedtls_pk_free(&key_);
    mbedtls_pk_init(&key_);
    keyLoaded_ = false;
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2Signature::DigestSHA512(const std::uint8_t* data, std::uint64_t length, std::uint8_t* digest,
                                               std::uint64_t* digestLength) {
    if (digestLength != nullptr) *digestLength = 0;
    // The size limit is tested before the pointers, and digestLength is zeroed even on refusal.
    // Empty data with a null pointer is accepted.
    if (length > kMaxDigestData) return ZorErr::kDataTooLong;
    if (digest == nullptr || digestLength == nullptr || (data == nullptr && length > 0)) return ZorErr::kNullInput;
    // The final 0 selects SHA-512 rather than SHA-384, giving 64 bytes.
    mbedtls_sha512_ret(data, length, digest, 0);
    *digestLength = kDigestSize;
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2Signature::SignDigestSHA512(const std::uint8_t* bytes, std::uint64_t length,
                                                   std::uint8_t* signature, std::uint64_t* signatureLength) {
    if (signatureLength != nullptr) *signatureLength = 0;
    if (bytes == nullptr || signature == nullptr || signatureLength == nullptr) return ZorErr::kNullInput;
    // Without a loaded key nothing is signed; Signer and Crypter load the key first.
    if (!keyLoaded_) return ZorErr::kSignFailed;
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(key_);
    const std::size_t keyLength = mbedtls_rsa_get_len(rsa);
    // kMaxSignature bytes is the room callers give signature, so a longer key's signature could
    // not fit.
    if (keyLength > kMaxSignature) return ZorErr::kSignatureTooLong;
    // This only bounds the input by the key length. The library also needs 11 bytes of padding, so
    // a 256-byte key takes at most 245 bytes and refuses more with its own code.
    if (length > keyLength) return ZorErr::kSignFailed;
    // Raw PKCS#1 v1.5: the bytes themselves, without a DigestInfo.
    errno = 0;
    // MBEDTLS_MD_NONE signs the length bytes as they are, with random_ as the random source of the
    // private operation.
    const int signedCode = mbedtls_rsa_pkcs1_sign(rsa, SecureRandom::generate, &random_, MBEDTLS_RSA_PRIVATE,
                                                  MBEDTLS_MD_NONE, static_cast<unsigned int>(length), bytes, signature);
    if (signedCode != 0) return mbedtlsresult::toLibrary(signedCode, memoryfailure::fromErrno(ZorErr::kSignFailed));
    *signatureLength = keyLength;
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV2Signature::Signer(const std::uint8_t* data, std::uint64_t length, std::uint8_t* signature,
                                         std::uint64_t* signatureLength) {
    if (signatureLength != nullptr) *signatureLength = 0;
    TypV2ErrorCode result = LoadPrivateKey();
    if (result != ZorErr::kOk) return result;
    // Signs the 64-byte digest instead of the data, so any data length up to kMaxDigestData fits a
    // key of 75 bytes or more.
    std::uint8_t digest[kDigestSize];
    std::uint64_t digestLength = 0;
    result = DigestSHA512(data, length, digest, &digestLength);
    if (result == ZorErr::kOk && digestLength == kDigestSize)
        result = SignDigestSHA512(digest, digestLength, signature, signatureLength);
    return result;
}

TypV2ErrorCode TypZorV2Signature::Crypter(const std::uint8_t* data, std::uint64_t length, std::uint8_t* signature,
                                          std::uint64_t* signatureLength) {
    if (signatureLength != nullptr) *signatureLength = 0;
    TypV2ErrorCode result = LoadPrivateKey();
    if (result != ZorErr::kOk) return result;
    // Signs the data directly, so it must fit within the key length minus 11.
    return SignDigestSHA512(data, length, signature, signatureLength);
}

TypV2ErrorCode TypZorV2Signature::GetSignatureXMLLight(const std::uint8_t* data, std::uint32_t length, char* out,
                                                       std::int64_t mode) {
    if (out == nullptr) return ZorErr::kNullBuffer;
    out[0] = '\0';
    if (data == nullptr) return ZorErr::kNullText;
    SecretBuffer signature(kMaxSignature);
    if (!signature.valid()) return ZorErr::kMemory;
    std::uint64_t signatureLength = 0;
    // Mode 1 signs the digest; every other mode, 0 included, signs the data bytes.
    TypV2ErrorCode result = mode == 1 ? Signer(data, length, signature.data(), &signatureLength)
                                      : Crypter(data, length, signature.data(), &signatureLength);
    if (result != ZorErr::kOk) return result;
    if (signatureLength > kMaxSignature) return ZorErr::kSignatureTooLong;
    std::string text;
    result = signatureText(signature.data(), signatureLength, kMaxSignatureBase64, text);
    if (result != ZorErr::kOk) return result;

    // The sign name is the key file name minus its last four characters, so "signer.x.001.key"
    // gives "signer.x.001". A name of four characters or fewer is kept whole.
    std::string signName = keyFileName_;
    if (signName.size() > 4) signName.resize(signName.size() - 4);
    const std::string block = "<SIGN><N>" + signName + "</N>\n<S>" + wrapSignatureText(text) + "</S></SIGN>";
    // Writes the block and its terminator into out, which needs kSignBlockCapacity bytes.
    std::memcpy(out, block.c_str(), block.size() + 1);
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorV1V2Signature::GetSignatureXMLLight(const std::uint8_t* data, std::uint32_t length, char* out,
                                                         std::int64_t mode) {
    // Modes other than 3 go to the base class. Mode 3 needs neither the key nor the pass phrase.
    if (mode != 3) return TypZorV2Signature::GetSignatureXMLLight(data, length, out, mode);
    if (out == nullptr) return ZorErr::kNullBuffer;
    out[0] = '\0';
    std::uint8_t digest[kDigestSize];
    std::uint64_t digestLength = 0;
    // Only the digest is encoded: 64 bytes give 88 Base64 characters, wrapped after the 57th.
    TypV2ErrorCode result = DigestSHA512(data, length, digest, &digestLength);
    if (result != ZorErr::kOk) return result;
    std::string text;
    result = signatureText(digest, digestLength, kMaxSignatureBase64, text);
    if (result != ZorErr::kOk) return result;
    const std::string block =
        std::string("<SIGN><V>1</V><N>") + signer_ + "</N>\n<S>" + wrapSignatureText(text) + "</S></SIGN>";
    std::memcpy(out, block.c_str(), block.size() + 1);
    return ZorErr::kOk;
}
