// The AES plain functions, with an RSA key and certificate made by openssl
// at test time.

#include "TestSupport.h"

#include "TypV2ErrorCode.h"
#include "securemsg.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// 64 hex digits make a 32-byte key, and its last six bytes are written in lower case, so both
// letter cases are exercised.
const std::string kHexKey = "000102030405060708090A0B0C0D0E0F101112131415161718191a1b1c1d1e1f";
// A second well-formed key, used to show that a re-keyed file opens only under it.
const std::string kOtherHexKey(64, '7');

// The output is filled with 0x01 so an untouched buffer would not read as empty; c_str() cuts the
// result at the first zero the function wrote, and the trailing 0 is the flag
// VerboseLogShowsNoSecret sets to 1.
std::string aes(const std::string& text, const std::string& hexKey, std::int64_t mode, TypV2ErrorCode* result) {
    std::string out(text.size() * 2 + 200, '\x01');
    *result = Zor2Aes(text.c_str(), hexKey.c_str(), mode, out.data(), 0);
    return out.c_str();
}

// Returns the text between the first open tag and the first close tag, or empty when either is
// missing; for "<IV>ab</IV>", a is 0 and b is 6, so substr(4, 2) gives "ab".
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    std::size_t a = text.find(open), b = text.find(close);
    if (a == std::string::npos || b == std::string::npos) return "";
    return text.substr(a + open.size(), b - a - open.size());
}

// Two encryptions of one text must differ in their IV, yet both decrypt back to the text with mode
// 1.
TEST(Zor2Aes, RoundTripAndForm) {
    TypV2ErrorCode result = 1;
    const std::string text = "message \xc3\xa9 to keep";
    std::string first = aes(text, kHexKey, 0, &result);
    ASSERT_EQ(result, 0);
    std::string second = aes(text, kHexKey, 0, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(first.rfind("<IV>", 0), 0u);
    const std::string iv = between(first, "<IV>", "</IV>");
    EXPECT_EQ(iv.size(), 32u);
    EXPECT_EQ(iv.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(iv, between(second, "<IV>", "</IV>"));
    EXPECT_EQ(aes(first, kHexKey, 1, &result), text);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(aes(second, kHexKey, 1, &result), text);

    // The zero fill always adds a block when the length is a multiple of 16.
    std::string sixteen = aes(std::string(16, 'a'), kHexKey, 0, &result);
    // Sixteen bytes become 32 bytes of cipher text, and 32 bytes in Base64 take 11 groups of 4
    // characters, which is 44.
    EXPECT_EQ(between(sixteen, "<AE>", "</AE>").size(), 44u);
    // Mode 7 on an empty text gives empty output and success, as mode 7 does in Zor2AesFile below.
    EXPECT_EQ(aes("", kHexKey, 1 + 6, &result), "");
    EXPECT_EQ(result, 0);
}

TEST(Zor2Aes, Refusals) {
    char out[512];
    // The checks run in the order text, key, output: each call fixes one more argument and gets
    // the next code.
    EXPECT_EQ(Zor2Aes(nullptr, nullptr, 0, nullptr, 0), ZorErr::kNullText);
    EXPECT_EQ(Zor2Aes("x", nullptr, 0, nullptr, 0), ZorErr::kBadHexKey);
    EXPECT_EQ(Zor2Aes("x", kHexKey.c_str(), 0, nullptr, 0), ZorErr::kNullOutput);
    TypV2ErrorCode result = 0;
    const std::string valid = aes("hello", kHexKey, 0, &result);
    const std::string iv = between(valid, "<IV>", "</IV>");
    const std::string ae = between(valid, "<AE>", "</AE>");
    // A key of 62 or 65 digits fails as kBadHexKey in either mode, and an IV of 30 or of 65 digits
    // both fail as kXmlTooLong.
    struct Case {
        const char* name;
        std::string text;
        std::string key;
        std::int64_t mode;
        TypV2ErrorCode expected;
    } cases[] = {
        {"62 digits", valid, kHexKey.substr(0, 62), 1, ZorErr::kBadHexKey},
        {"65 digits", valid, kHexKey + "0", 0, ZorErr::kBadHexKey},
        {"no IV", "<AE>" + ae + "</AE>", kHexKey, 1, ZorErr::kXmlNotFound},
        {"no AE", "<IV>" + iv + "</IV>", kHexKey, 1, ZorErr::kXmlNotFound},
        {"IV of 65 digits", "<IV>" + iv + iv + "0</IV><AE>" + ae + "</AE>", kHexKey, 1, ZorErr::kXmlTooLong},
        {"IV of 30 digits", "<IV>" + iv.substr(2) + "</IV><AE>" + ae + "</AE>", kHexKey, 1, ZorErr::kXmlTooLong},
        {"broken Base64", "<IV>" + iv + "</IV><AE>!!!!</AE>", kHexKey, 1, ZorErr::kBase64},
    };
    // out is set to junk first, so the check after each call proves that the function empties the
    // output on every refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(out, "junk");
        EXPECT_EQ(Zor2Aes(c.text.c_str(), c.key.c_str(), c.mode, out, 0), c.expected);
        EXPECT_STREQ(out, "");
    }
    // A cipher text that is not a whole number of blocks: the crypto library's code.
    const std::string shortBlock = "<IV>" + iv + "</IV><AE>QUJD</AE>";
    // Four Base64 characters make three bytes; only the sign of the returned code is checked.
    EXPECT_LT(Zor2Aes(shortBlock.c_str(), kHexKey.c_str(), 1, out, 0), 0);
}

// Mode 0 encrypts and modes 1 and 2 decrypt; mode 2 with a second key re-encrypts the opened text
// under that key instead of writing it plain.
TEST(Zor2AesFile, ModesAndRekeying) {
    TempFolder dir;
    const std::string in = dir.file("in"), enc = dir.file("enc"), out = dir.file("out");
    writeFile(in, "file text");
    ASSERT_EQ(Zor2AesFile(in.c_str(), enc.c_str(), kHexKey.c_str(), nullptr, 0, 0), 0);
    const std::string aesText = readFile(enc);
    EXPECT_EQ(aesText.rfind("<IV>", 0), 0u);
    ASSERT_EQ(Zor2AesFile(enc.c_str(), out.c_str(), kHexKey.c_str(), nullptr, 1, 0), 0);
    EXPECT_EQ(readFile(out), "file text");
    ASSERT_EQ(Zor2AesFile(enc.c_str(), out.c_str(), kHexKey.c_str(), nullptr, 2, 0), 0);
    EXPECT_EQ(readFile(out), "file text");

    ASSERT_EQ(Zor2AesFile(enc.c_str(), out.c_str(), kHexKey.c_str(), kOtherHexKey.c_str(), 2, 0), 0);
    TypV2ErrorCode result = 1;
    EXPECT_EQ(aes(readFile(out), kOtherHexKey, 1, &result), "file text");
    EXPECT_EQ(result, 0);

    // Mode 7 writes an empty output file and still returns 0.
    ASSERT_EQ(Zor2AesFile(in.c_str(), out.c_str(), kHexKey.c_str(), nullptr, 7, 0), 0);
    EXPECT_EQ(readFile(out), "");

    writeFile(dir.file("empty"), "");
    // An empty input file gives kEmpty and a missing one kOpen; null arguments are checked in the
    // order input path, output path, key.
    EXPECT_EQ(Zor2AesFile(dir.file("empty").c_str(), out.c_str(), kHexKey.c_str(), nullptr, 0, 0), ZorErr::kEmpty);
    EXPECT_EQ(Zor2AesFile(dir.file("none").c_str(), out.c_str(), kHexKey.c_str(), nullptr, 0, 0), ZorErr::kOpen);
    EXPECT_EQ(Zor2AesFile(nullptr, nullptr, nullptr, nullptr, 0, 0), ZorErr::kNullInput);
    EXPECT_EQ(Zor2AesFile(in.c_str(), nullptr, nullptr, nullptr, 0, 0), ZorErr::kNullBufferArg);
    EXPECT_EQ(Zor2AesFile(in.c_str(), out.c_str(), nullptr, nullptr, 0, 0), ZorErr::kBadHexKey);
}

// Text handed out by the library is released with Zorv2FreeNativePtrStr, which nulls the pointer,
// so a second release reports kNoPointer.
TEST(PlainFunctions, VersionTextAndItsRelease) {
    char* text = nullptr;
    ASSERT_EQ(Zor2LibVersion(&text), 0);
    EXPECT_STREQ(text, "CryptoInterface version: 2.15 - 2022-03-22");
    EXPECT_EQ(Zorv2FreeNativePtrStr(&text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Zorv2FreeNativePtrStr(&text), ZorErr::kNoPointer);
    EXPECT_EQ(Zorv2FreeNativePtrStr(nullptr), ZorErr::kNullOutput);
    EXPECT_EQ(Zor2LibVersion(nullptr), ZorErr::kNullOutput);
}

// One RSA key pair for the whole suite: alpha.key protected by a pass phrase
// (PEM, DES-EDE3-CBC) and its certificate alpha.pem with trailing space fill,
// as an installed key file has it.
class AesPub : public ::testing::Test {
protected:
    // openssl runs once for the suite: it makes a traditional PEM key protected with kPass and a
    // self-signed certificate named alpha, and printf appends spaces and a tab to the certificate.
    static void SetUpTestSuite() {
        dir = new TempFolder;
        const std::string key = dir->file("alpha.key"), cert = dir->file("alpha.pem");
        const std::string commands = "openssl genrsa -traditional -des3 -passout pass:" + std::string(kPass) +
                                     " -out '" + key + "' 2048 2>/dev/null && openssl req -new -x509 -key '" + key +
                                     "' -passin pass:" + kPass + " -subj /CN=alpha -days 2 -out '" + cert +
                                     "' 2>/dev/null && printf '   \\t ' >> '" + cert + "'";
        // std::system returns 0 only when the whole && chain succeeded, so ready is false if any
        // openssl step failed.
        ready = std::system(commands.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Each test stops here with a message, instead of failing later on missing files, when openssl
    // could not make the key.
    void SetUp() override { ASSERT_TRUE(ready) << "openssl could not make the test key"; }

    // Seals with the certificate called name in dir; the output is zero-filled and cut at its
    // first zero.
    static std::string seal(const std::string& text, TypV2ErrorCode* result, const char* name = "alpha.pem") {
        std::string out(text.size() * 2 + 2000, '\0');
        *result = Zor2AesPub(text.c_str(), name, dir->folder().c_str(), out.data(), 0);
        return out.c_str();
    }
    // Opens with the private key in dir under pass; the 0x01 fill means an unwritten output would
    // not read as empty.
    static std::string open(const std::string& sealed, TypV2ErrorCode* result, const char* pass = kPass,
                            std::int64_t verbose = 0) {
        std::string out(5001, '\x01');
        *result = Zor2DeAesPriv(sealed.c_str(), pass, dir->folder().c_str(), out.data(), verbose);
        return out.c_str();
    }

    static constexpr const char* kPass = "test-pass";
    static inline TempFolder* dir = nullptr;
    static inline bool ready = false;
};

TEST_F(AesPub, RoundTripUpToTheLongestText) {
    TypV2ErrorCode result = 1;
    // Lengths 0, 1, 16 and 3743 all round-trip, while 3744 is refused with kXmlTooLong and empty
    // output, so 3743 is the longest text accepted.
    for (std::size_t length : {0u, 1u, 16u, 3743u}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'k');
        const std::string sealed = seal(text, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(sealed.rfind("<AESPUB><N>alpha.pem</N><S>", 0), 0u);
        EXPECT_EQ(open(sealed, &result), text);
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(seal(std::string(3744, 'k'), &result), "");
    EXPECT_EQ(result, ZorErr::kXmlTooLong);
}

TEST_F(AesPub, Refusals) {
    TypV2ErrorCode result = 1;
    const std::string sealed = seal("secret", &result);
    ASSERT_EQ(result, 0);
    // Replaces the first "alpha.pem", nine characters, with name and leaves the rest of the sealed
    // text as it was.
    auto renamed = [&](const std::string& name) {
        std::string s = sealed;
        s.replace(s.find("alpha.pem"), 9, name);
        return s;
    };
    // A wrong pass phrase and an unknown certificate name both give kPrivateKey; a name of three
    // characters, one with a folder or one starting with a dot gives kEmpty; and a name of 101
    // characters gives kXmlTooLong.
    struct Case {
        const char* name;
        std::string text;
        const char* pass;
        TypV2ErrorCode expected;
    } cases[] = {
        {"wrong pass phrase", sealed, "wrong", ZorErr::kPrivateKey},
        {"unknown certificate name", renamed("beta.pem"), kPass, ZorErr::kPrivateKey},
        {"name of three characters", renamed("pem"), kPass, ZorErr::kEmpty},
        {"name with a folder", renamed("../x/alpha.pem"), kPass, ZorErr::kEmpty},
        {"hidden name", renamed(".alpha.pem"), kPass, ZorErr::kEmpty},
        {"no name", "<S>AAAA</S><AED>AAAA</AED>", kPass, ZorErr::kXmlNotFound},
        {"name too long", renamed(std::string(101, 'n')), kPass, ZorErr::kXmlTooLong},
        {"broken Base64", "<N>alpha.pem</N><S>!!</S><AED>AAAA</AED>", kPass, ZorErr::kBase64},
        {"not sealed for this key", "<N>alpha.pem</N><S>" + std::string(344, 'A') + "</S><AED>AAAA</AED>", kPass,
         ZorErr::kRsaDecrypt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(c.text, &result, c.pass), "");
        EXPECT_EQ(result, c.expected);
    }
    char out[5001];
    // A null pass phrase or sealed text, and a null certificate name or key folder, each give
    // kNullInput.
    EXPECT_EQ(Zor2DeAesPriv(sealed.c_str(), nullptr, dir->folder().c_str(), out, 0), ZorErr::kNullInput);
    EXPECT_EQ(Zor2DeAesPriv(nullptr, kPass, dir->folder().c_str(), out, 0), ZorErr::kNullInput);
    EXPECT_EQ(Zor2AesPub("x", nullptr, dir->folder().c_str(), out, 0), ZorErr::kNullInput);
    EXPECT_EQ(Zor2AesPub("x", "alpha.pem", nullptr, out, 0), ZorErr::kNullInput);
    seal("x", &result, "missing.pem");
    EXPECT_EQ(result, ZorErr::kCertificate);
}

// Runs a verbose seal, open and Zor2Aes with the log on, then checks that the log holds the
// expected trace lines but never the text, the pass phrase or the hex key.
TEST_F(AesPub, VerboseLogShowsNoSecret) {
    TempFolder logDir;
    Zor2activateLog(logDir.folder().c_str());
    const std::string text = "PLAINTEXT-MARKER-42";
    std::string out(4000, '\0');
    ASSERT_EQ(Zor2AesPub(text.c_str(), "alpha.pem", dir->folder().c_str(), out.data(), 1), 0);
    TypV2ErrorCode result = 1;
    EXPECT_EQ(open(out.c_str(), &result, kPass, 1), text);
    std::string encrypted(200, '\0');
    ASSERT_EQ(Zor2Aes(text.c_str(), kHexKey.c_str(), 0, encrypted.data(), 1), 0);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logDir.folder())) log += readFile(entry.path());
    EXPECT_NE(log.find("Chemin Clef Priv : "), std::string::npos);
    EXPECT_NE(log.find("dechiffrement aes result=0"), std::string::npos);
    EXPECT_EQ(open("<N>alpha.pem</N><S>!!</S><AED>AAAA</AED>", &result, kPass, 1), "");
    EXPECT_EQ(result, ZorErr::kBase64);
    // The log is read again from scratch, so it now includes the trace of the failed open.
    log.clear();
    for (const auto& entry : std::filesystem::directory_iterator(logDir.folder())) log += readFile(entry.path());
    // The trace shows the decoder's own code.
    EXPECT_NE(log.find("decode base64 : " + std::to_string(MBEDTLS_ERR_BASE64_INVALID_CHARACTER) + ", len="),
              std::string::npos);
    // These absence checks cover every verbose call of the test, the failed one included.
    EXPECT_EQ(log.find(text), std::string::npos);
    EXPECT_EQ(log.find(kPass), std::string::npos);
    EXPECT_EQ(log.find(kHexKey), std::string::npos);
}

}  // namespace
