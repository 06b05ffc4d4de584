// Over-encrypted key files: the service's format byte for byte, round trips,
// and what a failed run leaves behind.

#include "TestSupport.h"

#include "TypV2ErrorCode.h"
#include "core/LibraryObject.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keyfile/TypV2AESInstallKeys.h"
#include "securemsg.h"

#include <mbedtls/aes.h>
#include <mbedtls/camellia.h>
#include <mbedtls/sha1.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using testsupport::entryCount;
using testsupport::fileExists;
using testsupport::fromHex;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// Known answer: this code gives the key bytes "AB12cd34EF56gh78IJ90kl12MN34op56".
const char kCode[] = "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-Q";
// The 32 raw bytes the known-answer code stands for; oneShot takes them directly, and hexKeyOf
// turns them into the 64-digit hex key.
const char kKeyBytes[] = "AB12cd34EF56gh78IJ90kl12MN34op56";
// Expected output for the six bytes "hello\n": 64 bytes, that is 32 bytes of filled content and
// the 32-byte trailer, written as 128 hex digits.
const char kHelloEncrypted[] =
    "29822f882af5e08543658a5003c4a5d653db9ce92b21f0325f1ca6d013346d2e"
    "2b0831a2cc5f65927bae4d8e8d68579ca8c2aa9e8a0886daa59eb95633dcdfbd";

// Turns each byte into two lowercase hex digits, high nibble first, so 32 key bytes give the
// 64-digit hex key the installer takes; for example 'A' (0x41) gives "41".
std::string hexKeyOf(const std::string& keyBytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : keyBytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// The format computed in one go with mbed TLS directly: content, space fill,
// SHA-1 trailer, one AES-CBC chain and optionally one Camellia-CBC chain.
std::string oneShot(const std::string& content, const std::string& key, bool camellia) {
    std::string stream = content;
    // The fill length is (32 - n % 32) % 32: 6 bytes get 26 spaces and 33 get 31, while 0 and 64
    // get none, so an already aligned file gains no block of spaces.
    stream.append((32 - content.size() % 32) % 32, ' ');
    unsigned char digest[20];
    // The digest covers the content and its fill together, not the original content alone.
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), digest);
    stream.append(reinterpret_cast<char*>(digest), 20);
    // The 20 digest bytes plus 12 zero bytes make the 32-byte trailer, which keeps the stream a
    // multiple of the 16-byte cipher block.
    stream.append(12, '\0');
    std::string out(stream.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // The format uses a zero IV; mbedtls_aes_crypt_cbc advances it as it goes, so it serves for
    // this single chain only.
    unsigned char iv[16] = {0};
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, k, 256);
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, stream.size(), iv,
                          reinterpret_cast<const unsigned char*>(stream.data()), o);
    mbedtls_aes_free(&aes);
    if (camellia) {
        unsigned char civ[16] = {0};
        mbedtls_camellia_context cam;
        mbedtls_camellia_init(&cam);
        mbedtls_camellia_setkey_enc(&cam, k, 256);
        // The Camellia layer runs in place over the whole AES output, trailer included, and starts
        // from its own fresh zero IV.
        mbedtls_camellia_crypt_cbc(&cam, MBEDTLS_CAMELLIA_ENCRYPT, out.size(), civ, o, o);
        mbedtls_camellia_free(&cam);
    }
    return out;
}

// The generator is seeded, so a given size always yields the same content and a failing parameter
// can be reproduced.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Each test gets a fresh temporary folder and an installer initialised with the Unix creator;
// InitCreate is expected to report 0 before any file call.
class KeyFileCipher : public ::testing::Test {
protected:
    void SetUp() override {
        installer.reset(new TypV2AESInstallKeys);
        EXPECT_EQ(installer->InitCreate(&creator), 0);
    }
    TempFolder dir;
    TypV2InstanceCreatorUnix creator;
    LibraryObject<TypV2AESInstallKeys> installer;
    const std::string hexKey = hexKeyOf(kKeyBytes);
};

// zorvanelv2aesutility encrypts with mode 1 and decrypts with mode 0, using the dashed code;
// decryption keeps the 26 fill spaces instead of restoring the original 6 bytes.
TEST_F(KeyFileCipher, KnownAnswerBothWays) {
    writeFile(dir.file("hello"), "hello\n");
    ASSERT_EQ(zorvanelv2aesutility(dir.file("hello").c_str(), dir.file("hello.aes").c_str(), kCode, 1), 0);
    EXPECT_EQ(readFile(dir.file("hello.aes")), fromHex(kHelloEncrypted));

    writeFile(dir.file("given.aes"), fromHex(kHelloEncrypted));
    ASSERT_EQ(zorvanelv2aesutility(dir.file("given.aes").c_str(), dir.file("plain").c_str(), kCode, 0), 0);
    EXPECT_EQ(readFile(dir.file("plain")), "hello\n" + std::string(26, ' '));
}

struct RoundTrip {
    std::size_t size;
    std::int64_t camellia;
};

void PrintTo(const RoundTrip& p, std::ostream* os) { *os << p.size << " bytes, camellia " << p.camellia; }

class KeyFileRoundTrip : public KeyFileCipher, public ::testing::WithParamInterface<RoundTrip> {};

// Checks the output size (content, fill and the 32-byte trailer, so 33 bytes give 64 + 32 = 96),
// byte equality with oneShot, and that every listed chunk size, with 0 meaning the whole file,
// reads the same filled content back.
TEST_P(KeyFileRoundTrip, MatchesOneShotAndEveryChunkSizeReadsBack) {
    const RoundTrip p = GetParam();
    const std::string content = randomBytes(p.size, static_cast<unsigned>(p.size));
    writeFile(dir.file("plain"), content);
    ASSERT_EQ(
        installer->Chiffrerfichier2(dir.file("plain").c_str(), dir.file("enc").c_str(), hexKey.c_str(), p.camellia), 0);
    const std::string encrypted = readFile(dir.file("enc"));
    EXPECT_EQ(encrypted.size(), content.size() + (32 - content.size() % 32) % 32 + 32);
    EXPECT_EQ(encrypted, oneShot(content, kKeyBytes, p.camellia == 1));

    const std::string expected = content + std::string((32 - content.size() % 32) % 32, ' ');
    for (std::int64_t chunk : {0, 32, 64, 96, 1024, 4096}) {
        SCOPED_TRACE("chunk size " + std::to_string(chunk));
        // Removing the previous output makes each chunk size write a new destination, so a stale
        // result cannot pass for this one.
        std::remove(dir.file("back").c_str());
        ASSERT_EQ(installer->DeChiffrerfichier3(dir.file("enc").c_str(), dir.file("back").c_str(), hexKey.c_str(),
                                                p.camellia, chunk),
                  0);
        EXPECT_EQ(readFile(dir.file("back")), expected);
    }
}

// The sizes cover empty input, short input, exact multiples of 32 and of the 1024-byte default
// chunk, and spans of several chunks; flag 2 is compared with oneShot without the Camellia layer.
INSTANTIATE_TEST_SUITE_P(Sizes, KeyFileRoundTrip,
                         ::testing::Values(RoundTrip{0, 0}, RoundTrip{1, 0}, RoundTrip{33, 0}, RoundTrip{64, 0},
                                           RoundTrip{1023, 0}, RoundTrip{1024, 0}, RoundTrip{5000, 0}, RoundTrip{0, 1},
                                           RoundTrip{33, 1}, RoundTrip{1056, 1}, RoundTrip{5000, 1}, RoundTrip{100, 2}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             // Names each instance like bytes33_camellia1 instead of by an index.
                             return "bytes" + std::to_string(info.param.size) + "_camellia" +
                                    std::to_string(info.param.camellia);
                         });

// Flag 2 must produce the same bytes as flag 0, so only flag 1 adds the Camellia layer.
TEST_F(KeyFileCipher, CamelliaFlagTwoLeavesTheLayerOut) {
    writeFile(dir.file("plain"), "abc");
    ASSERT_EQ(installer->Chiffrerfichier2(dir.file("plain").c_str(), dir.file("a").c_str(), hexKey.c_str(), 2), 0);
    ASSERT_EQ(installer->Chiffrerfichier2(dir.file("plain").c_str(), dir.file("b").c_str(), hexKey.c_str(), 0), 0);
    EXPECT_EQ(readFile(dir.file("a")), readFile(dir.file("b")));
}

// A failed read must leave an existing destination exactly as it was and no
// temporary file behind.
TEST_F(KeyFileCipher, FailedReadKeepsExistingDestination) {
    writeFile(dir.file("plain"), "secret key file");
    ASSERT_EQ(installer->Chiffrerfichier2(dir.file("plain").c_str(), dir.file("enc").c_str(), hexKey.c_str(), 1), 0);
    writeFile(dir.file("installed"), "working key");
    writeFile(dir.file("short"), std::string(100, 'x'));
    writeFile(dir.file("empty"), "");
    const std::size_t entries = entryCount(dir.folder());
    std::string wrongKey = hexKey;
    // Flips the first hex digit between '4' and '5', which changes the first key byte whatever its
    // value.
    wrongKey[0] = wrongKey[0] == '4' ? '5' : '4';

    // An empty source and a wrong layer flag both show up as digest mismatches, while bad lengths,
    // a missing file, bad keys and bad chunk sizes each give their own code.
    struct Case {
        const char* name;
        std::string source;
        std::string key;
        std::int64_t camellia;
        std::int64_t chunk;
        TypV2ErrorCode expected;
    } cases[] = {
        {"wrong code", dir.file("enc"), wrongKey, 1, 1024, ZorErr::kDigestMismatch},
        {"wrong layer flag", dir.file("enc"), hexKey, 0, 1024, ZorErr::kDigestMismatch},
        {"empty source", dir.file("empty"), hexKey, 1, 1024, ZorErr::kDigestMismatch},
        {"length not a multiple of 32", dir.file("short"), hexKey, 1, 1024, ZorErr::kNotBlockMultiple},
        {"missing source", dir.file("none"), hexKey, 1, 1024, ZorErr::kOpen},
        {"hex key of 62 digits", dir.file("enc"), hexKey.substr(0, 62), 1, 1024, ZorErr::kKeyLength},
        {"hex key of 66 digits", dir.file("enc"), hexKey + "00", 1, 1024, ZorErr::kKeyLength},
        {"chunk size 100", dir.file("enc"), hexKey, 1, 100, ZorErr::kBadChunkSize},
        {"chunk size 16", dir.file("enc"), hexKey, 1, 16, ZorErr::kBadChunkSize},
        {"negative chunk size", dir.file("enc"), hexKey, 1, -32, ZorErr::kBadChunkSize},
    };
    // Each case runs twice: once over the installed file, whose contents must stay "working key",
    // and once toward "fresh", which must not appear. The unchanged folder entry count shows that
    // no temporary file is left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(installer->DeChiffrerfichier3(c.source.c_str(), dir.file("installed").c_str(), c.key.c_str(),
                                                c.camellia, c.chunk),
                  c.expected);
        EXPECT_EQ(readFile(dir.file("installed")), "working key");
        EXPECT_EQ(entryCount(dir.folder()), entries);
        EXPECT_FALSE(fileExists(dir.file("fresh")));
        EXPECT_EQ(installer->DeChiffrerfichier3(c.source.c_str(), dir.file("fresh").c_str(), c.key.c_str(), c.camellia,
                                                c.chunk),
                  c.expected);
        EXPECT_FALSE(fileExists(dir.file("fresh")));
    }
}

// A successful read replaces the destination completely, so the longer old file leaves no tail,
// and keeps its 0640 mode; "new key" is 7 bytes, so 25 spaces follow.
TEST_F(KeyFileCipher, SuccessReplacesDestinationAndKeepsItsMode) {
    writeFile(dir.file("plain"), "new key");
    ASSERT_EQ(installer->Chiffrerfichier2(dir.file("plain").c_str(), dir.file("enc").c_str(), hexKey.c_str(), 0), 0);
    writeFile(dir.file("installed"), "an older and longer key file content");
    std::filesystem::permissions(dir.file("installed"), std::filesystem::perms(0640));
    ASSERT_EQ(installer->DeChiffrerfichier(dir.file("enc").c_str(), dir.file("installed").c_str(), hexKey.c_str()), 0);
    EXPECT_EQ(readFile(dir.file("installed")), "new key" + std::string(25, ' '));
    EXPECT_EQ(std::filesystem::status(dir.file("installed")).permissions(), std::filesystem::perms(0640));
    // A new file is readable by its owner only.
    ASSERT_EQ(installer->DeChiffrerfichier(dir.file("enc").c_str(), dir.file("new").c_str(), hexKey.c_str()), 0);
    EXPECT_EQ(std::filesystem::status(dir.file("new")).permissions(), std::filesystem::perms(0600));
}

// Source and destination may be the same path. Encryption in place gives exactly the oneShot
// bytes, and a failed decryption leaves the encrypted file untouched.
TEST_F(KeyFileCipher, SameSourceAndDestination) {
    writeFile(dir.file("key"), "same path");
    ASSERT_EQ(installer->Chiffrerfichier2(dir.file("key").c_str(), dir.file("key").c_str(), hexKey.c_str(), 1), 0);
    EXPECT_EQ(readFile(dir.file("key")), oneShot("same path", kKeyBytes, true));
    // A wrong code leaves the file as it was ...
    std::string wrongKey(64, 'f');
    EXPECT_EQ(installer->DeChiffrerfichier2(dir.file("key").c_str(), dir.file("key").c_str(), wrongKey.c_str(), 1),
              ZorErr::kDigestMismatch);
    EXPECT_EQ(readFile(dir.file("key")), oneShot("same path", kKeyBytes, true));
    // ... the right one decrypts it in place.
    ASSERT_EQ(installer->DeChiffrerfichier2(dir.file("key").c_str(), dir.file("key").c_str(), hexKey.c_str(), 1), 0);
    EXPECT_EQ(readFile(dir.file("key")), "same path" + std::string(23, ' '));
}

// A missing folder and a folder in place of a file both fail to open; a 257-character path is
// refused as kBadPath instead.
TEST_F(KeyFileCipher, UnwritableDestinationIsAnOpenFailure) {
    writeFile(dir.file("plain"), "x");
    EXPECT_EQ(
        installer->Chiffrerfichier(dir.file("plain").c_str(), dir.file("no/such/folder/out").c_str(), hexKey.c_str()),
        ZorErr::kOpen);
    EXPECT_EQ(installer->Chiffrerfichier(dir.file("plain").c_str(), dir.folder().c_str(), hexKey.c_str()),
              ZorErr::kOpen);
    EXPECT_EQ(installer->Chiffrerfichier(dir.file("plain").c_str(), std::string(257, 'a').c_str(), hexKey.c_str()),
              ZorErr::kBadPath);
}

// Non-hex characters are read as zero nibbles, so 64 'z' characters must give the same bytes as
// oneShot with 32 zero key bytes.
TEST_F(KeyFileCipher, NonHexDigitsCountAsZero) {
    writeFile(dir.file("plain"), "x");
    const std::string odd(64, 'z');
    ASSERT_EQ(installer->Chiffrerfichier(dir.file("plain").c_str(), dir.file("enc").c_str(), odd.c_str()), 0);
    EXPECT_EQ(readFile(dir.file("enc")), oneShot("x", std::string(32, '\0'), false));
}

// A plain TypV2InstanceCreator still lets InitCreate succeed, but the first file operation then
// reports kMemory.
TEST_F(KeyFileCipher, BaseCreatorGivesNoFileAccess) {
    TypV2InstanceCreator base;
    TypV2AESInstallKeys keys;
    EXPECT_EQ(keys.InitCreate(&base), 0);
    writeFile(dir.file("plain"), "x");
    EXPECT_EQ(keys.Chiffrerfichier(dir.file("plain").c_str(), dir.file("enc").c_str(), hexKey.c_str()),
              ZorErr::kMemory);
    keys.Kill();
}

// Checks the plain function's arguments: null pointers, the length of the code, too few non-dash
// characters and an unknown mode each give their own code, and no output file is created.
TEST(ZorvanelAesUtility, CodeAndModeChecks) {
    TempFolder dir;
    writeFile(dir.file("plain"), "x");
    const std::string src = dir.file("plain"), dst = dir.file("out");
    struct Case {
        const char* name;
        const char* source;
        const char* destination;
        const char* code;
        std::int64_t mode;
        TypV2ErrorCode expected;
    } cases[] = {
        {"null source", nullptr, dst.c_str(), kCode, 1, ZorErr::kNullInput},
        {"null destination", src.c_str(), nullptr, kCode, 1, ZorErr::kNullInput},
        {"null code", src.c_str(), dst.c_str(), nullptr, 1, ZorErr::kNullInput},
        {"42 characters", src.c_str(), dst.c_str(), "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op56-QR", 1,
         ZorErr::kCodeTooLong},
        {"35 characters", src.c_str(), dst.c_str(), "AB12cd34EF56gh78IJ90kl12MN34op56QRS", 1, ZorErr::kCodeTooShort},
        {"ten dashes", src.c_str(), dst.c_str(), "AB12-cd34-EF56-gh78-IJ90-kl12-MN34-op5---", 1,
         ZorErr::kCodeTooFewChars},
        {"mode 2", src.c_str(), dst.c_str(), kCode, 2, ZorErr::kBadMode},
    };
    // kCode has 41 characters; the failing codes have 42, 35 without dashes, and 41 with ten
    // dashes, which leaves 31 other characters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zorvanelv2aesutility(c.source, c.destination, c.code, c.mode), c.expected);
        EXPECT_FALSE(fileExists(dst));
    }
}

}  // namespace
