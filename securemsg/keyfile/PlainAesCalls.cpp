// The work of the plain functions that do not build messages: version text,
// the hex password, the AES text functions and the key-file over-encryption
// with an installation code.

#include "keyfile/PlainAesCalls.h"

#include "TypV2ErrorCode.h"
#include "core/Base64.h"
#include "core/LibraryLog.h"
#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "core/MbedTlsResult.h"
#include "core/SecretBuffer.h"
#include "core/SecureRandom.h"
#include "core/StringHelpers.h"
#include "core/TypV2AES.h"
#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "core/X509CertFile.h"
#include "keyfile/InstallationCode.h"
#include "keyfile/TypV2AESInstallKeys.h"

#include <mbedtls/pk.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char kLibVersion[] = "CryptoInterface version: 2.15 - 2022-03-22";
// The AES key length in bytes; a hex key must decode to exactly this many bytes.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kMaxNameLength = 100;     // certificate name in an AESPUB text
constexpr std::size_t kMaxBase64Length = 5000;  // each Base64 value of an AESPUB text
// The worked limit: 3743 bytes pad to 3744, whose Base64 is 4992 characters and stays within
// kMaxBase64Length; 3744 bytes would pad to 3760 and give 5016.
constexpr std::size_t kMaxPubText = 3743;       // longest text that fits an AESPUB text
// Longer certificate paths are refused before parsing, as are key paths over kMaxKeyPath.
constexpr std::size_t kMaxCertPath = 2047;
constexpr std::size_t kMaxKeyPath = 2063;
// The capacity of the buffer mbedtls_pk_decrypt writes into; only a 32-byte result is accepted
// from it.
constexpr std::size_t kMaxRsaOutput = 2018;

// Only a first filter on the digit count; the real test is that DeHexadecimalise yields exactly 32
// bytes.
bool hexKeyHasKeyLength(const char* hexKey) {
    std::size_t digits = std::strlen(hexKey);
    return digits == 63 || digits == 64;
}

// The zero-filled copy of a text, always at least one zero byte longer,
// up to the next multiple of 16.
bool paddedCopy(const char* text, std::size_t length, SecretBuffer& out) {
    // For example, length 10 gives 16 bytes, length 16 gives 32 and length 0 gives 16, so the
    // decrypted text always ends in a zero byte that copyText stops at.
    if (!out.resize((length / 16 + 1) * 16)) return false;
    std::memcpy(out.data(), text, length);
    return true;
}

// Copies decrypted bytes up to their first zero byte (at most limit bytes).
void copyText(const SecretBuffer& plain, std::size_t length, std::size_t limit, char* out) {
    // Stopping at the first zero byte drops the zero padding paddedCopy added on encryption; out
    // needs room for n bytes and the terminator.
    std::size_t n = strnlen(reinterpret_cast<const char*>(plain.data()), std::min(length, limit));
    std::memcpy(out, plain.data(), n);
    out[n] = '\0';
}

}  // namespace

// The copy includes the terminator; the caller owns it and releases it with free.
TypV2ErrorCode plainaes::libraryVersion(char** out) {
    if (out == nullptr) return ZorErr::kNullOutput;
    char* text = static_cast<char*>(std::malloc(sizeof kLibVersion));
    if (text == nullptr) return ZorErr::kMemory;
    std::memcpy(text, kLibVersion, sizeof kLibVersion);
    *out = text;
    return ZorErr::kOk;
}

// A failure to make the TypV2Utils object through the creator is returned as it is, before the
// pass phrase is looked at.
TypV2ErrorCode plainaes::buildHexPassword(TypV2InstanceCreator& creator, const char* passPhrase, char* out) {
    LibraryObject<TypV2Utils> utils;
    const TypV2ErrorCode result = makeObject(&creator, utils);
    if (result != ZorErr::kOk) return result;
    return utils->BuildHexPassword(passPhrase, out);
}

TypV2ErrorCode plainaes::aesText(TypV2InstanceCreator& creator, const char* text, const char* hexKey, int64_t mode,
                                 char* out, int64_t verbose) {
    if (text == nullptr) return ZorErr::kNullText;
    if (hexKey == nullptr) return ZorErr::kBadHexKey;
    if (out == nullptr) return ZorErr::kNullOutput;
    // out is emptied first, so every failure below leaves an empty string rather than stale text.
    out[0] = '\0';
    LibraryObject<TypV2Utils> utils;
    const TypV2ErrorCode made = makeObject(&creator, utils);
    if (made != ZorErr::kOk) return made;
    // The hex key is checked only after the TypV2Utils object exists, so a failure to make it
    // takes precedence over a bad key.
    if (!hexKeyHasKeyLength(hexKey)) return ZorErr::kBadHexKey;
    SecretBuffer key(kKeySize);
    if (!key.valid()) return ZorErr::kMemory;
    std::int64_t count = 0;
    utils->DeHexadecimalise(hexKey, key.data(), &count);
    // A key whose digits do not decode to exactly 32 bytes is refused here, whatever its length
    // passed above.
    if (count != static_cast<std::int64_t>(kKeySize)) return ZorErr::kBadHexKey;
    TypV2AES aes;
    if (const TypV2ErrorCode ready = aes.InitCreate(&creator); ready != ZorErr::kOk) return ready;
    // Starts at zero: mode 1 fills it from the IV element, mode 0 from the random source.
    std::uint8_t iv[kIvSize] = {0};
    const std::size_t textLength = std::strlen(text);

    if (mode == 1) {
        char ivText[65] = {0};
        // ivText has room for 64 characters and the terminator; a valid IV needs 32 of them.
        TypV2ErrorCode result = utils->ExtractSmallValueFromXMLLight(text, "IV", 1, ivText, 0, 64);
        if (result != ZorErr::kOk) return result;
        if (std::strlen(ivText) != 2 * kIvSize) return ZorErr::kXmlTooLong;  // the IV is exactly 16 bytes
        // The AE value is part of the text, so textLength + 1 bytes always hold it and its
        // terminator.
        SecretBuffer encoded(textLength + 1);
        if (!encoded.valid()) return ZorErr::kMemory;
        result = utils->ExtractSmallValueFromXMLLight(text, "AE", 1, encoded.chars(), 0, 0);
        if (result != ZorErr::kOk) return result;
        SecretBuffer cipher;
        std::size_t cipherLength = 0;
        result = base64::decode(encoded.chars(), std::strlen(encoded.chars()) + 1, cipher, cipherLength);
        if (result != ZorErr::kOk) return result;
        std::int64_t ivCount = 0;
        utils->DeHexadecimalise(ivText, iv, &ivCount);
        // The decrypted bytes are as many as the cipher bytes; the extra byte is spare.
        SecretBuffer plain(cipherLength + 1);
        if (!plain.valid()) return ZorErr::kMemory;
        result = aes.decrypter(cipher.data(), static_cast<std::int64_t>(cipherLength), iv, key.data(), plain.data());
        if (result != ZorErr::kOk) return result;
        // For example, "abc" was encrypted as 16 bytes with 13 zeros; it comes back as "abc"
        // because the copy ends at the first zero.
        copyText(plain, cipherLength, cipherLength, out);
        return ZorErr::kOk;
    }
    if (mode == 0) {
        SecureRandom random;
        // Any nonzero code from fill is returned as is; each encryption gets a new IV, written as
        // 32 hex digits into the output.
        if (const TypV2ErrorCode failed = random.fill(iv, kIvSize)) return failed;
        char ivText[2 * kIvSize + 1];
        utils->Hexadecimalise(iv, kIvSize, ivText);
        SecretBuffer plain;
        // The plain copy is a multiple of 16 bytes, so the cipher buffer of the same size holds
        // the whole result.
        if (!paddedCopy(text, textLength, plain)) return ZorErr::kMemory;
        SecretBuffer cipher(plain.size());
        if (!cipher.valid()) return ZorErr::kMemory;
        TypV2ErrorCode result =
            aes.crypter(plain.data(), static_cast<std::int64_t>(plain.size()), iv, key.data(), cipher.data());
        if (verbose != 0) librarylog::put("chiffrement aes result=%d\n", static_cast<int>(result));
        if (result != ZorErr::kOk) return result;
        // The pieces go straight into the caller's buffer, which has room
        // for them.
        char* at = out;
        // Appends a piece and moves at past it; nothing is terminated until the last piece is in.
        auto put = [&at](const char* piece) {
            const std::size_t n = std::strlen(piece);
            std::memcpy(at, piece, n);
            at += n;
        };
        put("<IV>");
        put(ivText);
        put("</IV><AE>");
        std::string encoded;
        result = base64::encode(cipher.data(), cipher.size(), encoded);
        if (result != ZorErr::kOk) {
            // The IV part is already in out, so the string is emptied again to keep the rule that
            // a failure leaves an empty output.
            out[0] = '\0';
            return result;
        }
        put(encoded.c_str());
        put("</AE>");
        *at = '\0';
        return ZorErr::kOk;
    }
    return ZorErr::kOk;
}

TypV2ErrorCode plainaes::aesFile(TypV2InstanceCreator& creator, const char* inputPath, const char* outputPath,
                                 const char* hexKey, const char* hexKey2, int64_t mode, int64_t verbose) {
    if (inputPath == nullptr) return ZorErr::kNullInput;
    if (outputPath == nullptr) return ZorErr::kNullBufferArg;
    if (hexKey == nullptr) return ZorErr::kBadHexKey;
    // This function traces only for verbose exactly 1, while aesText gets verbose as it is and
    // logs for any nonzero value.
    const bool trace = verbose == 1;

    // The output is checked and opened before anything else is done: it gets
    // its path only once it is whole, and a failed call leaves the path as
    // it was.
    LibraryObject<TypV2FileRef> out;
    const TypV2ErrorCode opened = openReplacingFile(&creator, outputPath, out);
    if (opened != ZorErr::kOk) return opened;

    SecretBuffer content;
    std::int64_t length = 0;
    {
        // The input file object lives only in this block, so it is closed and released before the
        // text is processed.
        LibraryObject<TypV2FileRef> in;
        TypV2ErrorCode result = makeObject(&creator, in);
        if (result != ZorErr::kOk) return result;
        result = in->SetFileName(inputPath);
        if (result == ZorErr::kOk) result = in->OpenDF(TypV2FileRef::kRead);
        std::uint8_t* raw = nullptr;
        if (result == ZorErr::kOk) result = in->GetDF(&raw, &length);
        if (result == ZorErr::kOk) {
            // Take the bytes into a wiping buffer and wipe the loader's copy.
            if (content.resize(static_cast<std::size_t>(length) + 1))
                std::memcpy(content.data(), raw, static_cast<std::size_t>(length));
            else
                result = ZorErr::kMemory;
            // The loader's copy is wiped and freed whether or not the copy into content worked.
            stringhelpers::wipeAndFree(raw, length);
        }
        // Closing happens on every path, the failing ones included, before any error is returned.
        in->CloseDF();
        if (result != ZorErr::kOk) return result;
    }
    // An empty input file is refused only after it has been read and closed.
    if (length == 0) return ZorErr::kEmpty;
    if (trace) librarylog::put("inptextlen==%d\n", static_cast<int>(length));

    // Room for the Base64 growth and the tags: a 1000-byte file encrypts to 1008 bytes, 1344
    // Base64 characters and 1395 bytes of output with the 50 tag and IV characters and the
    // terminator, against 3548 reserved.
    const std::size_t resultSize = static_cast<std::size_t>(length) + static_cast<std::size_t>(length) / 2 + 2048;
    SecretBuffer resultText(resultSize);
    if (!resultText.valid()) return ZorErr::kMemory;
    TypV2ErrorCode result =
        aesText(creator, content.chars(), hexKey, mode == 2 ? 1 : mode, resultText.chars(), verbose);
    if (trace) librarylog::put("Zor2Aes==%d\n", static_cast<int>(result));
    // Without a non-empty hexKey2, mode 2 writes the decrypted text as it is.
    if (result == ZorErr::kOk && mode == 2 && hexKey2 != nullptr && hexKey2[0] != '\0') {
        SecretBuffer again(resultSize);
        if (!again.valid()) return ZorErr::kMemory;
        result = aesText(creator, resultText.chars(), hexKey2, 0, again.chars(), verbose);
        if (trace) librarylog::put("Zor2Aes==%d\n", static_cast<int>(result));
        if (result == ZorErr::kOk) {
            librarylog::put("out  %s\n", again.chars());
            resultText = std::move(again);
        }
    }
    if (result != ZorErr::kOk) return result;

    // The length comes from strlen, so the terminator is not written to the file.
    const auto outputLength = static_cast<std::int64_t>(std::strlen(resultText.chars()));
    if (trace) librarylog::put("outputlen==%d\n", static_cast<int>(outputLength));
    result = out->Write(resultText.data(), outputLength);
    // The new file takes the output path only after a complete write; a failed write discards it.
    if (result == ZorErr::kOk) return out->CommitDF();
    out->DiscardDF();
    return result;
}

TypV2ErrorCode plainaes::aesPub(const char* text, const char* certificateName, const char* keyFolder, char* out,
                                int64_t verbose) {
    // All four arguments are required and any missing one gives the same code.
    if (text == nullptr || certificateName == nullptr || keyFolder == nullptr || out == nullptr)
        return ZorErr::kNullInput;
    out[0] = '\0';
    const std::size_t textLength = std::strlen(text);
    if (textLength > kMaxPubText) return ZorErr::kXmlTooLong;
    // The folder and name are joined as they are, so keyFolder must end with its separator:
    // "keys/" and "a.pem" give "keys/a.pem".
    const std::string certificatePath = std::string(keyFolder) + certificateName;
    if (verbose != 0) librarylog::put("input data len=%d\n", static_cast<int>(textLength));
    SecretBuffer plain;
    if (!paddedCopy(text, textLength, plain)) return ZorErr::kMemory;
    if (verbose != 0) librarylog::put("input data len padding=%d\n", static_cast<int>(plain.size()));

    SecureRandom random;
    SecretBuffer key(kKeySize);
    if (!key.valid()) return ZorErr::kMemory;
    // A new 32-byte AES key is drawn for each call; only its RSA-sealed form leaves this function.
    if (const TypV2ErrorCode failed = random.fill(key.data(), kKeySize)) return failed;
    SecretBuffer cipher(plain.size());
    if (!cipher.valid()) return ZorErr::kMemory;
    TypV2AES aes;
    // A fixed zero IV is used; deAesPriv decrypts with the same zero IV.
    std::uint8_t zeroIv[kIvSize] = {0};
    TypV2ErrorCode result =
        aes.crypter(plain.data(), static_cast<std::int64_t>(plain.size()), zeroIv, key.data(), cipher.data());
    aes.Kill();
    if (verbose != 0) librarylog::put("chiffrement aes result=%d\n", static_cast<int>(result));
    if (result != ZorErr::kOk) return result;

    if (verbose != 0) librarylog::put("pem path=%s\n", certificatePath.c_str());
    mbedtls_x509_crt certificate;
    mbedtls_x509_crt_init(&certificate);
    // errno is cleared so that memoryfailure::fromErrno sees only what the certificate parse sets.
    errno = 0;
    // A path over kMaxCertPath is given the nonzero code 1 without being parsed, so it ends as a
    // certificate error like a failed parse.
    int loaded = certificatePath.size() > kMaxCertPath ? 1 : x509parse_crtfile(&certificate, certificatePath.c_str());
    if (verbose != 0) librarylog::put("x509parse_crtfile err result=%d\n", loaded);
    // A certificate whose key is not RSA is refused with the mbedTLS type-mismatch code.
    if (loaded == 0 && mbedtls_pk_get_type(&certificate.pk) != MBEDTLS_PK_RSA) loaded = MBEDTLS_ERR_PK_TYPE_MISMATCH;
    result = mbedtlsresult::toLibrary(loaded, memoryfailure::fromErrno(ZorErr::kCertificate));
    // Sized for the largest number mbedTLS handles, which bounds any RSA output.
    unsigned char sealed[MBEDTLS_MPI_MAX_SIZE];
    std::size_t sealedLength = 0;
    if (result == ZorErr::kOk) {
        errno = 0;
        // Only the 32-byte AES key is sealed with the certificate's public key;
        // SecureRandom::generate supplies the randomness the encryption asks for.
        const int encrypted = mbedtls_pk_encrypt(&certificate.pk, key.data(), kKeySize, sealed, &sealedLength,
                                                 sizeof sealed, SecureRandom::generate, &random);
        if (verbose != 0) librarylog::put("rsa_pkcs1_encrypt err result=%d\n", encrypted);
        result = mbedtlsresult::toLibrary(encrypted, memoryfailure::fromErrno(ZorErr::kCertificate));
    }
    // The certificate is freed on both the failing and the succeeding path before any return.
    mbedtls_x509_crt_free(&certificate);
    if (result != ZorErr::kOk) return result;

    std::string sealedText, cipherText;
    result = base64::encode(sealed, sealedLength, sealedText);
    if (result == ZorErr::kOk) result = base64::encode(cipher.data(), cipher.size(), cipherText);
    if (result != ZorErr::kOk) return result;
    if (verbose != 0) {
        librarylog::put("base64 outputlen =%d\n", static_cast<int>(sealedText.size()));
        librarylog::put("base64 outputstrlen =%d\n", static_cast<int>(sealedText.size()));
    }
    // The three elements N, S and AED are the ones deAesPriv reads back: the certificate name, the
    // sealed key and the encrypted text.
    std::string aesPub = std::string("<AESPUB><N>") + certificateName + "</N><S>" + sealedText + "</S><AED>" +
                         cipherText + "</AED></AESPUB>";
    // The copy includes the terminator; out must have room for the whole AESPUB text.
    std::memcpy(out, aesPub.c_str(), aesPub.size() + 1);
    return ZorErr::kOk;
}

TypV2ErrorCode plainaes::deAesPriv(TypV2InstanceCreator& creator, const char* aesPubText, const char* passPhrase,
                                   const char* keyFolder, char* out, int64_t verbose) {
    if (aesPubText == nullptr || passPhrase == nullptr || keyFolder == nullptr || out == nullptr)
        return ZorErr::kNullInput;
    out[0] = '\0';
    LibraryObject<TypV2Utils> utils;
    TypV2ErrorCode result = makeObject(&creator, utils);
    if (result != ZorErr::kOk) return result;
    const bool trace = verbose > 0;

    // The name may have up to 100 characters; a longer N value is left to
    // ExtractSmallValueFromXMLLight to refuse.
    char name[kMaxNameLength + 1] = {0};
    result = utils->ExtractSmallValueFromXMLLight(aesPubText, "N", 1, name, 0, kMaxNameLength);
    if (result != ZorErr::kOk) return result;
    if (trace) librarylog::put("clef pub utilisee : %s\n", name);
    // Each string serves as a 5001-byte buffer through data(), so a value of up to 5000 characters
    // and its terminator fit.
    std::string sealedText(kMaxBase64Length + 1, '\0');
    result = utils->ExtractSmallValueFromXMLLight(aesPubText, "S", 1, sealedText.data(), 0, kMaxBase64Length);
    if (result != ZorErr::kOk) return result;
    if (trace) librarylog::put("block rsa : \n%s\n\n", sealedText.c_str());
    std::string cipherText(kMaxBase64Length + 1, '\0');
    result = utils->ExtractSmallValueFromXMLLight(aesPubText, "AED", 1, cipherText.data(), 0, kMaxBase64Length);
    if (result != ZorErr::kOk) return result;
    if (trace) librarylog::put("Data AES : \n%s\n\n", cipherText.c_str());

    SecretBuffer sealed, cipher;
    std::size_t sealedLength = 0, cipherLength = 0;
    int decoded = 0;  // the decoder's own code, for the trace
    result = base64::decode(sealedText.c_str(), kMaxBase64Length, sealed, sealedLength, &decoded);
    if (trace) librarylog::put("decode base64 : %d, len=%d\n", decoded, static_cast<int>(sealedLength));
    if (result != ZorErr::kOk) return result;
    result = base64::decode(cipherText.c_str(), kMaxBase64Length, cipher, cipherLength, &decoded);
    if (trace) librarylog::put("decode base64 aed : %d, len=%d\n", decoded, static_cast<int>(cipherLength));
    if (result != ZorErr::kOk) return result;

    // The private key file lies beside the certificate: the name must be a
    // plain file name of more than three characters.
    const std::size_t nameLength = std::strlen(name);
    if (nameLength <= 3 || std::strchr(name, '/') != nullptr || name[0] == '.') return ZorErr::kEmpty;
    // The last three characters of the name are replaced by "key": "client.pem" gives keyFolder
    // plus "client.key".
    const std::string keyPath = std::string(keyFolder) + std::string(name, nameLength - 3) + "key";
    if (trace) librarylog::put("Chemin Clef Priv : %s\n", keyPath.c_str());

    mbedtls_pk_context privateKey;
    mbedtls_pk_init(&privateKey);
    errno = 0;
    // A path over kMaxKeyPath is given the nonzero code 1 without being parsed; otherwise the pass
    // phrase opens the key file.
    int loaded = keyPath.size() > kMaxKeyPath ? 1 : parsePrivateKeyFile(&privateKey, keyPath.c_str(), passPhrase);
    if (trace) librarylog::put("x509parse_keyfile : %d\n", loaded);
    // As with aesPub, only an RSA key is accepted.
    if (loaded == 0 && mbedtls_pk_get_type(&privateKey) != MBEDTLS_PK_RSA) loaded = MBEDTLS_ERR_PK_TYPE_MISMATCH;
    result = mbedtlsresult::toLibrary(loaded, memoryfailure::fromErrno(ZorErr::kPrivateKey));
    if (result != ZorErr::kOk) {
        mbedtls_pk_free(&privateKey);
        return result;
    }
    SecureRandom random;
    SecretBuffer key(kMaxRsaOutput);
    std::size_t keyLength = 0;
    errno = 0;
    // A failed allocation of the key buffer is given the mbedTLS allocation code, so it goes
    // through the same conversion as a failed decryption.
    int opened = key.valid() ? mbedtls_pk_decrypt(&privateKey, sealed.data(), sealedLength, key.data(), &keyLength,
                                                  key.size(), SecureRandom::generate, &random)
                             : MBEDTLS_ERR_PK_ALLOC_FAILED;
    // The private key is freed as soon as the decryption has run, before its result is looked at.
    mbedtls_pk_free(&privateKey);
    if (trace) librarylog::put("rsa_pkcs1_decrypt : %d\n", opened);
    if (opened != 0) return mbedtlsresult::toLibrary(opened, memoryfailure::fromErrno(ZorErr::kRsaDecrypt));
    // Only a result of exactly 32 bytes is taken as the AES key that aesPub sealed.
    if (keyLength != kKeySize) return ZorErr::kRsaDecrypt;

    SecretBuffer plain(cipherLength + 1);
    if (!plain.valid()) return ZorErr::kMemory;
    TypV2AES aes;
    std::uint8_t zeroIv[kIvSize] = {0};
    result = aes.decrypter(cipher.data(), static_cast<std::int64_t>(cipherLength), zeroIv, key.data(), plain.data());
    aes.Kill();
    if (verbose != 0) librarylog::put("dechiffrement aes result=%d\n", static_cast<int>(result));
    if (result != ZorErr::kOk) return result;
    // The copy stops at the first zero byte, which drops aesPub's zero padding.
    copyText(plain, cipherLength, kMaxBase64Length, out);
    return ZorErr::kOk;
}

TypV2ErrorCode plainaes::installCodeCipher(TypV2InstanceCreator& creator, const char* source, const char* destination,
                                           const char* code, int64_t mode) {
    if (source == nullptr || destination == nullptr || code == nullptr) return ZorErr::kNullInput;
    const std::size_t codeLength = std::strlen(code);
    // Codes from 36 to 41 characters are accepted here; the kept characters are counted below.
    if (codeLength > InstallationCode::kCodeLength) return ZorErr::kCodeTooLong;
    if (codeLength < 36) return ZorErr::kCodeTooShort;
    SecretBuffer hexKey;
    // For example, a 36-character code with five dashes keeps 31 characters and gives 62 digits,
    // which is refused as too few.
    const std::size_t digits = InstallationCode::toHexKey(code, hexKey);
    // An invalid hexKey means toHexKey could not get its buffer.
    if (!hexKey.valid()) return ZorErr::kMemory;
    if (digits < InstallationCode::kHexKeyDigits) return ZorErr::kCodeTooFewChars;
    // Made with nothrow new, so a failed allocation shows as an empty object rather than an
    // exception.
    LibraryObject<TypV2AESInstallKeys> installer(new (std::nothrow) TypV2AESInstallKeys);
    if (!installer) return ZorErr::kMemory;
    if (const TypV2ErrorCode ready = installer->InitCreate(&creator); ready != ZorErr::kOk) return ready;
    // Both directions go through the installer's short forms, which use camellia 0 and, for
    // decryption, the default chunk size.
    if (mode == 1) return installer->Chiffrerfichier(source, destination, hexKey.chars());
    if (mode == 0) return installer->DeChiffrerfichier(source, destination, hexKey.chars());
    return ZorErr::kBadMode;
}
