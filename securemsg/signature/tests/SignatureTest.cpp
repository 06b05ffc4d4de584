// Sign blocks: their exact text, signing in each mode, checking and opening
// them, the pass phrase and key file rules, and the plain functions. RSA
// keys and certificates are made by openssl for the suite.

#include "signature/TypZorV2Signature.h"
#include "signature/TypZorV2SignatureVerify.h"

#include "TestSupport.h"
#include "core/LibraryObject.h"
#include "core/SecureRandom.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keys/TypKeyUtils.h"
#include "securemsg.h"

#include <gtest/gtest.h>

#include <mbedtls/base64.h>
#include <mbedtls/sha512.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <cstring>
#include <sstream>
#include <vector>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

constexpr const char* kPass = "pa$s-word";        // as the key files were protected...
constexpr const char* kNormalised = "pa_s_word";  // ...after normalisation

// Asks TypKeyUtils for the year used in key and certificate file names; the zeroed 8-byte buffer
// keeps the result terminated.
std::string certYear() {
    TypV2InstanceCreatorUnix creator;
    TypKeyUtils keyUtils;
    EXPECT_EQ(keyUtils.InitCreate(&creator), 0);
    char year[8] = {0};
    keyUtils.GetYearCert(year);
    return year;
}

// getline drops each '\n' and gives no empty entry after a final line feed, so "A\n" yields {1}.
std::vector<std::size_t> lineLengths(const std::string& text) {
    std::vector<std::size_t> lengths;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lengths.push_back(line.size());
    return lengths;
}

// 2 * count + 8 exceeds the Base64 size (64 bytes give 88 characters and a terminator against 136
// bytes of room); the string is then cut to the count written.
std::string base64Of(const std::uint8_t* bytes, std::size_t count) {
    std::string out(count * 2 + 8, '\0');
    std::size_t written = 0;
    mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, bytes, count);
    out.resize(written);
    return out;
}

// Keys and certificates are made once per suite in one temporary folder shared by all tests; dir
// and year live until TearDownTestSuite.
class SignatureTest : public ::testing::Test {
protected:
    // Signers: alice (PEM with pass phrase, two letters), bob (DER, no pass
    // phrase), eve (an EC key, which signs nothing). Certificates name.pem.
    static void SetUpTestSuite() {
        // alice's key is encrypted with the normalised pass phrase, so signing with kPass only
        // works once the signer normalises it. bob's DER certificate gets blank and tab fill
        // appended. eve's P-256 key is unencrypted.
        dir = new TempFolder;
        year = new std::string(certYear());
        const std::string f = dir->folder(), y = *year;
        // clang-format off
        const std::string script =
            "cd '" + f + "' && "
            "openssl genrsa -traditional -des3 -passout pass:'" + kNormalised + "' -out alice.z." + y + ".key 2048 && "
            "openssl req -new -x509 -key alice.z." + y + ".key -passin pass:'" + kNormalised +
            "' -subj /CN=alice -days 2 -out alice.z." + y + ".pem && "
            "touch alice.c." + y + ".key && "
            "openssl genrsa -out bob.pem.tmp 1024 && "
            "openssl rsa -in bob.pem.tmp -outform DER -out bob.b." + y + ".key && "
            "openssl req -new -x509 -key bob.pem.tmp -subj /CN=bob -days 2 -outform DER -out bob.b." + y + ".pem && "
            "rm bob.pem.tmp && printf ' \\t ' >> bob.b." + y + ".pem && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=eve -days 2 "
            "-keyout eve.e." + y + ".key -out eve.e." + y + ".pem"
            " >/dev/null 2>&1";
        // clang-format on
        ready = std::system(script.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir;
        delete year;
    }
    void SetUp() override { ASSERT_TRUE(ready) << "openssl could not make the test keys"; }

    // The pass phrase is copied into a mutable string because InitCreate takes char* and
    // normalises it in place.
    static std::string sign(const std::string& data, std::int64_t mode, TypV2ErrorCode* result,
                            const char* signer = "alice", const char* pass = kPass) {
        TypV2InstanceCreatorRorozorizaravUnix creator;
        LibraryObject<TypZorV2Signature> signature(creator.newTypZorV2Signature());
        std::string passPhrase = pass;
        *result = signature->InitCreate(&creator, signer, dir->folder().c_str(), passPhrase.data());
        // Filling with nonzero bytes makes c_str() end exactly at the terminator the signer
        // writes, so the returned text is the block alone.
        std::string out(TypZorV2Signature::kSignBlockCapacity, '\x01');
        if (*result == 0)
            *result = signature->GetSignatureXMLLight(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                      static_cast<std::uint32_t>(data.size()), out.data(), mode);
        return out.c_str();
    }
    static TypV2ErrorCode verify(TypZorV2SignatureVerify& verifier, const std::string& block, const std::string& data,
                                 std::string* name = nullptr) {
        // kMaxSignName + 1 = 49 bytes, the room the header asks for; zeroed so the name reads as
        // empty when nothing is written.
        char signName[TypZorV2SignatureVerify::kMaxSignName + 1] = {0};
        TypV2ErrorCode result = verifier.VerifySignAndIntegrityDataFromXMLSignBlock(
            block.c_str(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), signName);
        if (name != nullptr) *name = signName;
        return result;
    }
    // The output carries the error code, sign name and opened text as ERR, N and DT elements;
    // c_str() trims the unused 0x01 fill.
    static std::string extract(const std::string& block, TypV2ErrorCode* result) {
        std::string out(5000, '\x01');
        *result = Zor2ExtractFromSignature(block.c_str(), dir->folder().c_str(), out.data(), 0);
        return out.c_str();
    }

    // A new creator for each test, used to build the verifiers and signers inside that test.
    TypV2InstanceCreatorRorozorizaravUnix creator;
    static inline TempFolder* dir = nullptr;
    static inline std::string* year = nullptr;
    static inline bool ready = false;
};

}  // namespace

// A line feed follows the 57th character and each 60 after: 344 = 57 + 4 × 60 + 47, and 117
// characters end with a line feed because the second line fills exactly; 56 characters get none.
TEST(SignBlockText, LineFeedsAfter57AndEvery60) {
    EXPECT_EQ(lineLengths(TypZorV2Signature::wrapSignatureText(std::string(344, 'A'))),
              (std::vector<std::size_t>{57, 60, 60, 60, 60, 47}));
    EXPECT_EQ(TypZorV2Signature::wrapSignatureText(std::string(117, 'A')),
              std::string(57, 'A') + "\n" + std::string(60, 'A') + "\n");
    EXPECT_EQ(TypZorV2Signature::wrapSignatureText(std::string(56, 'A')), std::string(56, 'A'));
}

// A wrong pass phrase on a DES-EDE3 PEM key is reported as a mismatch, except
// about once in 256 keys, when the wrongly decrypted bytes end in valid padding
// and only the key's parse fails.
static bool wrongPassPhrase(TypV2ErrorCode code) {
    return code == ZorErr::kPassPhraseMismatch || code == ZorErr::kPrivateKey;
}

TEST_F(SignatureTest, DigestSignatureBlockAndItsCheck) {
    const std::string data = "the red block flat\0with a zero byte";
    TypV2ErrorCode result = 1;
    // Mode 1 signs the SHA-512 digest of the data.
    const std::string block = sign(data, 1, &result);
    ASSERT_EQ(result, 0);
    const std::string signName = "alice.z." + *year;
    // rfind with position 0 is a starts-with test.
    ASSERT_EQ(block.rfind("<SIGN><N>" + signName + "</N>\n<S>", 0), 0u) << block;
    ASSERT_EQ(block.substr(block.size() - 11), "</S></SIGN>");
    const std::string s = block.substr(block.find("<S>") + 3, block.find("</S>") - block.find("<S>") - 3);
    EXPECT_EQ(lineLengths("<S>" + s), (std::vector<std::size_t>{60, 60, 60, 60, 60, 47}));

    // The signature carries the bare SHA-512 digest (no DigestInfo).
    mbedtls_x509_crt certificate;
    mbedtls_x509_crt_init(&certificate);
    ASSERT_EQ(mbedtls_x509_crt_parse_file(&certificate, dir->file(signName + ".pem").c_str()), 0);
    std::string compact;
    for (char c : s)
        if (c != '\n') compact += c;
    // 512 bytes leave room for keys up to 4096 bits.
    unsigned char signature[512], recovered[512], digest[64];
    std::size_t length = 0;
    ASSERT_EQ(mbedtls_base64_decode(signature, sizeof signature, &length,
                                    reinterpret_cast<const unsigned char*>(compact.data()), compact.size()),
              0);
    ASSERT_EQ(length, 256u);
    // The raw public operation recovers the padded block, so its layout can be checked byte by
    // byte: block type 1 at index 1, a zero separator at index 191 and the 64 digest bytes at the
    // end.
    ASSERT_EQ(mbedtls_rsa_public(mbedtls_pk_rsa(certificate.pk), signature, recovered), 0);
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recovered + 256 - 64), 64),
              std::string(reinterpret_cast<char*>(digest), 64));
    EXPECT_EQ(recovered[256 - 65], 0);
    EXPECT_EQ(recovered[1], 1);
    mbedtls_x509_crt_free(&certificate);

    LibraryObject<TypZorV2SignatureVerify> verifier(creator.newTypZorV2SignatureVerify());
    ASSERT_EQ(verifier->InitCreate(&creator, dir->folder().c_str()), 0);
    std::string name;
    EXPECT_EQ(verify(*verifier.get(), block, data, &name), 0);
    EXPECT_EQ(name, signName);
    // One extra byte changes the digest, so the same block no longer matches.
    EXPECT_EQ(verify(*verifier.get(), block, data + "x", &name), ZorErr::kBadSignature);
    EXPECT_EQ(name, signName) << "the name is given whatever the outcome";
    std::string tampered = block;
    // Another Base64 digit (flipping a bit could leave the alphabet).
    char& digit = tampered[tampered.find("<S>") + 10];
    // Offset 10 from "<S>" lands on the seventh Base64 character, inside the signature text.
    digit = digit == 'A' ? 'B' : 'A';
    EXPECT_EQ(verify(*verifier.get(), tampered, data), ZorErr::kBadSignature);
}

TEST_F(SignatureTest, TextInsideItsOwnSignature) {
    TypV2ErrorCode result = 1;
    // Mode 0 places the text itself in the signature; 245 bytes is the most a 2048-bit key holds
    // (256 − 11).
    for (const std::string& text : {std::string("hello"), std::string("x"), std::string(245, 't')}) {
        const std::string block = sign(text, 0, &result);
        ASSERT_EQ(result, 0) << text.size();
        EXPECT_EQ(extract(block, &result), "<ERR>0</ERR><N>alice.z." + *year + "</N><DT>" + text + "</DT>");
        EXPECT_EQ(result, 0);
    }
    sign(std::string(246, 't'), 0, &result);  // longer than the key length minus 11
    EXPECT_EQ(result, ZorErr::kSignFailed);

    // A DER key without pass phrase, and a certificate with space fill.
    const std::string block = sign("from bob", 2, &result, "bob", "");
    ASSERT_EQ(result, 0);
    EXPECT_EQ(extract(block, &result), "<ERR>0</ERR><N>bob.b." + *year + "</N><DT>from bob</DT>");

    // With no N element only the ERR element is written and the result matches it.
    EXPECT_EQ(extract("<SIGN><S>abc</S></SIGN>", &result), "<ERR>-69</ERR>");
    EXPECT_EQ(result, ZorErr::kXmlNotFound);
}

// An empty text is signed in both modes, and its sign block opens again: in
// mode 0 to the empty text (a padding block whose zero byte is its last),
// in mode 1 to the digest of nothing. mbed TLS's own verification judges the
// mode-0 block.
TEST_F(SignatureTest, EmptyTextSignsAndOpensInBothModes) {
    // One verifier serves both modes because both blocks come from alice, whose certificate stays
    // loaded after the first call.
    LibraryObject<TypZorV2SignatureVerify> verifier(creator.newTypZorV2SignatureVerify());
    ASSERT_EQ(verifier->InitCreate(&creator, dir->folder().c_str()), 0);
    const std::string signName = "alice.z." + *year;
    mbedtls_x509_crt certificate;
    mbedtls_x509_crt_init(&certificate);
    ASSERT_EQ(mbedtls_x509_crt_parse_file(&certificate, dir->file(signName + ".pem").c_str()), 0);
    unsigned char emptyDigest[64];
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(""), 0, emptyDigest, 0);
    for (std::int64_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::string pass = kPass;
        std::string block(TypZorV2Signature::kSignBlockCapacity, '\0');
        // The plain function signs an empty C string with the chosen mode into a buffer of
        // kSignBlockCapacity.
        ASSERT_EQ(Zor2GetSignatureXMLLight2("", "alice", pass.data(), dir->folder().c_str(), block.data(), mode), 0);
        // Trimmed to the written text so the prefix and substring checks see no trailing zeros.
        block.resize(std::strlen(block.c_str()));
        ASSERT_EQ(block.rfind("<SIGN><N>" + signName + "</N>\n<S>", 0), 0u) << block;

        TypV2ErrorCode result = 1;
        const std::string opened = extract(block, &result);
        EXPECT_EQ(result, 0);
        char name[TypZorV2SignatureVerify::kMaxSignName + 1] = {0};
        std::uint8_t payload[TypZorV2SignatureVerify::kPayloadCapacity];
        // Starts at 99 so the checks prove the call overwrote the length.
        std::uint64_t length = 99;
        ASSERT_EQ(verifier->VerifyXMLSignBlockAuthentificationData(block.c_str(), name, payload, &length), 0);
        if (mode == 0) {
            EXPECT_EQ(opened, "<ERR>0</ERR><N>" + signName + "</N><DT></DT>");
            EXPECT_EQ(length, 0u);
            std::string s = block.substr(block.find("<S>") + 3, block.find("</S>") - block.find("<S>") - 3);
            std::erase(s, '\n');
            unsigned char signature[512];
            std::size_t signatureLength = 0;
            ASSERT_EQ(mbedtls_base64_decode(signature, sizeof signature, &signatureLength,
                                            reinterpret_cast<const unsigned char*>(s.data()), s.size()),
                      0);
            // A zero hash length with MBEDTLS_MD_NONE has mbed TLS confirm, on its own, that the
            // block carries an empty payload.
            EXPECT_EQ(
                mbedtls_rsa_pkcs1_verify(mbedtls_pk_rsa(certificate.pk), nullptr, nullptr, MBEDTLS_RSA_PUBLIC,
                                         MBEDTLS_MD_NONE, 0, reinterpret_cast<const unsigned char*>(""), signature),
                0);
        } else {
            EXPECT_EQ(opened.rfind("<ERR>0</ERR><N>" + signName + "</N><DT>", 0), 0u) << opened;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), length),
                      std::string(reinterpret_cast<char*>(emptyDigest), 64));
            // Data "" is non-null with length 0, so it reaches the digest instead of kNoPointer,
            // and matches the digest signed in mode 1.
            EXPECT_EQ(verify(*verifier.get(), block, ""), 0);
            // A single zero byte is one byte of data, whose digest differs from that of nothing.
            EXPECT_EQ(verify(*verifier.get(), block, std::string(1, '\0')), ZorErr::kBadSignature);
        }
    }
    mbedtls_x509_crt_free(&certificate);
}

// A mode-0 sign block opens to exactly the bytes that were signed, whatever
// their length or shape: 34 bytes are no DigestInfo to be checked or altered.
TEST_F(SignatureTest, PayloadsComeBackAsSigned) {
    // 18 prefix bytes plus 16 more give 34 bytes, the same length as the plain rows beside it.
    const std::string md5Shaped =
        std::string("\x30\x20\x30\x0C\x06\x08\x2A\x86\x48\x86\xF7\x0D\x02\x05\x05\x00\x04\x10", 18) +
        std::string(16, 'd');
    struct Row {
        const char* name;
        std::string payload;
        // clang-format off
    } rows[] = {
        {"34 letters", std::string(34, 'z')},
        {"34 bytes shaped like an MD5 DigestInfo", md5Shaped},
        {"33 bytes", std::string(33, 'y')},
        {"35 bytes", std::string(35, 'x')},
        {"34 bytes with zero bytes", std::string("\0\x01\x02\xFF", 4) + std::string(30, '\0')},
    };
    // clang-format on
    LibraryObject<TypZorV2SignatureVerify> verifier(creator.newTypZorV2SignatureVerify());
    ASSERT_EQ(verifier->InitCreate(&creator, dir->folder().c_str()), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TypV2ErrorCode result = 1;
        const std::string block = sign(row.payload, 0, &result);
        ASSERT_EQ(result, 0);
        // 49 bytes, the room a sign name output needs.
        char name[49];
        std::uint8_t payload[TypZorV2SignatureVerify::kPayloadCapacity];
        std::uint64_t length = 0;
        ASSERT_EQ(verifier->VerifyXMLSignBlockAuthentificationData(block.c_str(), name, payload, &length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), length), row.payload);
        // The same block passes the authentication-only call, which discards the payload.
        EXPECT_EQ(verifier->VerifyXMLSignBlockAuthentificationOnly(block.c_str(), name), 0);
    }
    TypV2ErrorCode result = 1;
    const std::string text(34, 'z');
    // The same payload also survives the plain extract function unchanged.
    EXPECT_EQ(extract(sign(text, 0, &result), &result),
              "<ERR>0</ERR><N>alice.z." + *year + "</N><DT>" + text + "</DT>");
}

// A self-signed DER certificate for the key file keyPath whose last byte is
// last. The signature (PKCS#1 v1.5, the certificate's last bytes) depends only
// on key and content, so counting the serial number up finds the same
// certificate on every run.
static std::string derCertificateEndingIn(const std::string& keyPath, unsigned char last) {
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    std::string out;
    // The key file has no pass phrase, so none is given.
    if (mbedtls_pk_parse_keyfile(&key, keyPath.c_str(), nullptr) != 0) return out;
    SecureRandom random;
    std::vector<unsigned char> buffer(4096);
    for (int serialNumber = 1; serialNumber < 100000 && out.empty(); ++serialNumber) {
        mbedtls_x509write_cert certificate;
        mbedtls_x509write_crt_init(&certificate);
        mbedtls_mpi serial;
        mbedtls_mpi_init(&serial);
        mbedtls_mpi_lset(&serial, serialNumber);
        mbedtls_x509write_crt_set_version(&certificate, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&certificate, MBEDTLS_MD_SHA256);
        mbedtls_x509write_crt_set_subject_key(&certificate, &key);
        mbedtls_x509write_crt_set_issuer_key(&certificate, &key);
        mbedtls_x509write_crt_set_serial(&certificate, &serial);
        if (mbedtls_x509write_crt_set_subject_name(&certificate, "CN=dora") == 0 &&
            mbedtls_x509write_crt_set_issuer_name(&certificate, "CN=dora") == 0 &&
            mbedtls_x509write_crt_set_validity(&certificate, "20200101000000", "20991231235959") == 0) {
            const int length =
                mbedtls_x509write_crt_der(&certificate, buffer.data(), buffer.size(), SecureRandom::generate, &random);
            // mbedtls_x509write_crt_der writes at the end of the buffer and returns the length, so
            // the certificate is the last length bytes.
            if (length > 0 && buffer.back() == last) out.assign(buffer.end() - length, buffer.end());
        }
        mbedtls_mpi_free(&serial);
        mbedtls_x509write_crt_free(&certificate);
    }
    mbedtls_pk_free(&key);
    return out;
}

// Space fill is dropped from PEM text only: a DER certificate whose signature
// ends in a blank or a tab loads as it is, with or without space fill.
TEST_F(SignatureTest, CertificatesEndingInBlanks) {
    const std::string signName = "dora.d." + *year;
    // Bob's unencrypted DER key is copied under dora's name, so dora can sign and the generated
    // certificates match her key.
    writeFile(dir->file(signName + ".key"), readFile(dir->file("bob.b." + *year + ".key")));
    struct Row {
        const char* name;
        unsigned char last;
        bool pem;
        std::string fill;
        // clang-format off
    } rows[] = {
        {"DER ending in 0x20", 0x20, false, ""},
        {"DER ending in 0x09", 0x09, false, ""},
        {"DER ending in 0x20, space fill", 0x20, false, " \t  "},
        {"DER ending in 0x09, space fill", 0x09, false, "\t \t"},
        {"PEM, space fill", 0x20, true, "  \t "},
    };
    // clang-format on
    TypV2ErrorCode result = 1;
    // The block is signed once; each row only rewrites the certificate file it is checked with.
    const std::string block = sign("from dora", 2, &result, "dora", "");
    ASSERT_EQ(result, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string der = derCertificateEndingIn(dir->file(signName + ".key"), row.last);
        ASSERT_FALSE(der.empty());
        ASSERT_EQ(static_cast<unsigned char>(der.back()), row.last);
        std::string content = der;
        if (row.pem) {
            std::vector<unsigned char> pem(4 * der.size());
            std::size_t written = 0;
            ASSERT_EQ(mbedtls_pem_write_buffer("-----BEGIN CERTIFICATE-----\n", "-----END CERTIFICATE-----\n",
                                               reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                               pem.data(), pem.size(), &written),
                      0);
            // mbedtls_pem_write_buffer counts its terminating zero in written, so one byte less
            // keeps the PEM text alone.
            content.assign(reinterpret_cast<const char*>(pem.data()), written - 1);  // without its zero byte
        }
        // The fill goes after the last certificate byte, so a blank or tab ending the DER
        // signature sits directly before it.
        writeFile(dir->file(signName + ".pem"), content + row.fill);
        EXPECT_EQ(extract(block, &result), "<ERR>0</ERR><N>" + signName + "</N><DT>from dora</DT>");
    }
}

TEST_F(SignatureTest, DigestOnlyBlockNeedsNoKey) {
    TypV2ErrorCode result = 1;
    const std::string data = "attachment bytes";
    // nobody has no key files, yet mode 3 succeeds because it only Base64-encodes the digest.
    const std::string block = sign(data, 3, &result, "nobody");
    ASSERT_EQ(result, 0);
    unsigned char digest[64];
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, 0);
    const std::string text = base64Of(digest, 64);
    // 64 bytes give 88 Base64 characters, wrapped as 57 and 31.
    ASSERT_EQ(text.size(), 88u);
    EXPECT_EQ(block, "<SIGN><V>1</V><N>nobody</N>\n<S>" + text.substr(0, 57) + "\n" + text.substr(57) + "</S></SIGN>");

    // The base signer has no mode 3: it signs the bytes themselves.
    TypV2InstanceCreatorUnix unix;
    LibraryObject<TypZorV2Signature> plain(unix.newTypZorV2Signature());
    std::string pass = kPass;
    ASSERT_EQ(plain->InitCreate(&unix, "alice", dir->folder().c_str(), pass.data()), 0);
    std::string out(TypZorV2Signature::kSignBlockCapacity, '\0');
    ASSERT_EQ(plain->GetSignatureXMLLight(reinterpret_cast<const std::uint8_t*>(data.data()),
                                          static_cast<std::uint32_t>(data.size()), out.data(), 3),
              0);
    EXPECT_EQ(extract(out.c_str(), &result), "<ERR>0</ERR><N>alice.z." + *year + "</N><DT>" + data + "</DT>");
}

TEST_F(SignatureTest, SetUpAndKeyFailures) {
    TypV2ErrorCode result = 1;
    // A pass phrase with one extra character does not decrypt alice's key.
    sign("x", 1, &result, "alice", "pa$s-wordX");
    EXPECT_TRUE(wrongPassPhrase(result)) << result;
    sign("x", 1, &result, "carol");
    EXPECT_EQ(result, ZorErr::kNoSignKey);
    // eve's key is EC, so any mode that signs is refused.
    sign("x", 1, &result, "eve", "");
    EXPECT_EQ(result, ZorErr::kPrivateKey) << "not an RSA key";
    sign("x", 3, &result, "eve", "");
    EXPECT_EQ(result, 0) << "the digest-only block needs no key";

    LibraryObject<TypZorV2Signature> signature(creator.newTypZorV2Signature());
    std::string pass = "a#b=c";
    // A 39-character signer name is accepted; 40 gives kBadName below.
    ASSERT_EQ(signature->InitCreate(&creator, std::string(39, 's').c_str(), dir->folder().c_str(), pass.data()), 0);
    // '#' and '=' are replaced by '_' in the caller's buffer itself, as pass.data() was passed.
    EXPECT_EQ(pass, "a_b_c") << "normalised in the caller's own text";
    signature->Kill();
    struct Case {
        std::string signer, folder, pass;
        TypV2ErrorCode expected;
        // clang-format off
    } cases[] = {
        {std::string(40, 's'), "f/", "p", ZorErr::kBadName},
        {"s", std::string(2048, 'f'), "p", ZorErr::kBadKeyFolder},
        {std::string(40, 's'), std::string(2048, 'f'), "p", ZorErr::kBadKeyFolder},
        {"s", std::string(2047, 'f'), std::string(32, 'p'), 0},
        {"s", "f/", std::string(33, 'p'), ZorErr::kBadHexKey},
    };
    // clang-format on
    for (auto& c : cases) {
        EXPECT_EQ(signature->InitCreate(&creator, c.signer.c_str(), c.folder.c_str(), c.pass.data()), c.expected)
            << c.signer.size() << " " << c.folder.size() << " " << c.pass.size();
        // Kill after each case lets the same object be initialised again from a released state.
        signature->Kill();
    }
    EXPECT_EQ(signature->InitCreate(&creator, "s", "f/", nullptr), ZorErr::kBadHexKey);
}

TEST_F(SignatureTest, VerifierKeepsItsFirstCertificate) {
    TypV2ErrorCode result = 1;
    const std::string fromAlice = sign("data", 1, &result);
    const std::string fromBob = sign("data", 1, &result, "bob", "");
    ASSERT_EQ(result, 0);
    LibraryObject<TypZorV2SignatureVerify> verifier(creator.newTypZorV2SignatureVerify());
    ASSERT_EQ(verifier->InitCreate(&creator, dir->folder().c_str()), 0);
    // A block without "N" opens no certificate.
    EXPECT_EQ(verify(*verifier.get(), "<SIGN><S>abc</S></SIGN>", "data"), ZorErr::kXmlNotFound);
    EXPECT_EQ(verify(*verifier.get(), "no block", "data"), ZorErr::kXmlNotFound);
    // This first success loads alice's certificate into the verifier for good.
    EXPECT_EQ(verify(*verifier.get(), fromAlice, "data"), 0);
    std::string name;
    // bob's 128-byte signature fails the length check against alice's 256-byte modulus, yet the
    // name is still reported.
    EXPECT_EQ(verify(*verifier.get(), fromBob, "data", &name), ZorErr::kBadSignature);
    EXPECT_EQ(name, "bob.b." + *year);

    // A fresh verifier loads bob's certificate and accepts the same block.
    LibraryObject<TypZorV2SignatureVerify> fresh(creator.newTypZorV2SignatureVerify());
    ASSERT_EQ(fresh->InitCreate(&creator, dir->folder().c_str()), 0);
    EXPECT_EQ(verify(*fresh.get(), fromBob, "data"), 0);
}

TEST_F(SignatureTest, CertificateFailures) {
    TypV2ErrorCode result = 1;
    const std::string block = sign("data", 1, &result);
    const std::string signName = "alice.z." + *year;
    // Replaces the sign name inside a valid alice block, so only the certificate lookup differs
    // between cases.
    auto renamed = [&](const std::string& name) {
        std::string b = block;
        b.replace(b.find(signName), signName.size(), name);
        return b;
    };
    // Valid PEM armour around content that is no certificate.
    writeFile(dir->file("broken.pem"), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    struct Case {
        std::string block;
        TypV2ErrorCode expected;
        // clang-format off
    } cases[] = {
        {renamed("carol.c." + *year), ZorErr::kSignerCertificate},        // no such file
        {renamed("broken"), ZorErr::kSignerCertificate},                  // not a certificate
        {renamed("eve.e." + *year), ZorErr::kSignerCertificate},          // not an RSA key
        {renamed("../" + dir->folder().substr(1) + signName), ZorErr::kSignerCertificate},  // a path
        {renamed(std::string(49, 'n')), ZorErr::kXmlTooLong},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A fresh verifier per case keeps each result apart from earlier loads.
        LibraryObject<TypZorV2SignatureVerify> verifier(creator.newTypZorV2SignatureVerify());
        ASSERT_EQ(verifier->InitCreate(&creator, dir->folder().c_str()), 0);
        EXPECT_EQ(verify(*verifier.get(), c.block, "data"), c.expected) << c.block.substr(0, 60);
    }
    LibraryObject<TypZorV2SignatureVerify> verifier(creator.newTypZorV2SignatureVerify());
    // After this refusal the same object still initialises with a valid folder.
    EXPECT_EQ(verifier->InitCreate(&creator, std::string(2048, 'f').c_str()), ZorErr::kBadKeyFolder);
    ASSERT_EQ(verifier->InitCreate(&creator, dir->folder().c_str()), 0);
    char name[49];
    EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(nullptr, reinterpret_cast<const std::uint8_t*>("d"),
                                                                   1, name),
              ZorErr::kNullSignBlock);
    EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(block.c_str(), nullptr, 1, name),
              ZorErr::kNoPointer);
    EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(
                  block.c_str(), reinterpret_cast<const std::uint8_t*>("d"), 1, nullptr),
              ZorErr::kNullSignName);
    // One byte over kMaxDigestData; the cap is checked before hashing, so the 2-byte buffer is
    // never read.
    EXPECT_EQ(verifier->VerifySignAndIntegrityDataFromXMLSignBlock(
                  block.c_str(), reinterpret_cast<const std::uint8_t*>("d"), 1000000001, name),
              ZorErr::kDataTooLong);
    std::string badBase64 = block;
    // '!' is no Base64 character; the name and certificate are read first, so the failure comes
    // from decoding.
    badBase64.insert(badBase64.find("<S>") + 3, "!");
    EXPECT_EQ(verify(*verifier.get(), badBase64, "data"), ZorErr::kBase64);
}

TEST_F(SignatureTest, PlainFunctionsNormaliseAndLogNoPassPhrase) {
    TempFolder logs;
    // Log files are written into a temporary folder read back at the end.
    Zor2activateLog(logs.folder().c_str());
    std::string pass = kPass;
    std::string out(TypZorV2Signature::kSignBlockCapacity, '\0');
    ASSERT_EQ(Zor2GetSignatureXMLLight("signed text", "alice", pass.data(), dir->folder().c_str(), out.data()), 0);
    // The plain function normalises the caller's pass phrase in place, as InitCreate does.
    EXPECT_EQ(pass, kNormalised);
    TypV2ErrorCode result = 1;
    EXPECT_EQ(extract(out.c_str(), &result), "<ERR>0</ERR><N>alice.z." + *year + "</N><DT>signed text</DT>");
    pass = kPass;
    ASSERT_EQ(Zor2GetSignatureXMLLight2("signed text", "alice", pass.data(), dir->folder().c_str(), out.data(), 1), 0);
    pass = "wrong";
    const TypV2ErrorCode refused =
        Zor2GetSignatureXMLLight2("t", "alice", pass.data(), dir->folder().c_str(), out.data(), 1);
    EXPECT_TRUE(wrongPassPhrase(refused)) << refused;
    // A refused call leaves an empty output text.
    EXPECT_STREQ(out.c_str(), "");

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs.folder())) log += readFile(entry.path());
    // The log records the pass phrase length, 9 for kPass, but never its text.
    EXPECT_NE(log.find("Param passwordsign len  : 9 \r\n"), std::string::npos);
    // The closing log line is named Zor2GetSignatureXMLLight even for the Light2 call and carries
    // its return code.
    EXPECT_NE(log.find("Fin Zor2GetSignatureXMLLight retour : " + std::to_string(refused) + " \r\n"),
              std::string::npos);
    // Neither the normalised nor the wrong pass phrase reaches the log.
    EXPECT_EQ(log.find(kNormalised), std::string::npos);
    EXPECT_EQ(log.find("wrong"), std::string::npos);
}
