// The one-time-pad message cipher: green blocks checked byte by byte against
// the key material of key files written for the test, round trips, the key
// files' counters, and malformed or unusable input.

#include "otp/TypZorvanelV2.h"

#include "TestSupport.h"
#include "core/LibraryObject.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keys/tests/KeyFileWriter.h"
#include "securemsg.h"

#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::TempFolder;

namespace {

// kPasswords is the byte length of the one-time password area, at 32 bytes a password.
// DecryptionFailures writes this very length as a block's password offset, which lies past the
// start of the last password.
constexpr std::uint64_t kStream = 16384, kPasswords = 8192, kMaster = 12288;

// The buffer holds the hex text and its terminator. EXPECT is used rather than ASSERT because
// gtest's fatal assertions need a function that returns void.
std::string hexPasswordOf(const char* passPhrase) {
    char out[65];
    EXPECT_EQ(BuildHexPassword(passPhrase, out), 0);
    return out;
}

// Owns the buffer the library hands back through its out parameters and frees it with std::free
// when the test's scope ends. The failure tests check that bytes stays null after a failed call.
struct Output {
    std::uint8_t* bytes = nullptr;
    std::int64_t length = 0;
    ~Output() { std::free(bytes); }
    std::string text() const {
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
};

class CipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = keyfile::writeUserKey(dir.file("alice.224"), hexPassword, kStream, kPasswords);
        master = keyfile::writeMasterKey(dir.file("Master.224"), kMaster);
    }

    // Each call builds and initialises a fresh cipher for "alice", so every encryption takes its
    // offsets from the counters on disk. year picks the key files' suffix; "225" has no master
    // file.
    TypV2ErrorCode encrypt(const std::string& data, Output& out, const char* year = "224") {
        LibraryObject<TypZorvanelV2> cipher(creator.newTypZorvanelV2());
        TypV2ErrorCode result = cipher->InitCreate(&creator, "alice", dir.folder().c_str(), hexPassword.c_str());
        if (result != 0) return result;
        return cipher->Low_crypter3(reinterpret_cast<const std::uint8_t*>(data.data()),
                                    static_cast<std::int64_t>(data.size()), &out.bytes, &out.length, year);
    }
    // Decryption is initialised with no key name and no password; the key file and password come
    // with the call. An empty password argument means the fixture's own, so a test cannot pass an
    // empty one.
    TypV2ErrorCode decrypt(const std::string& block, Output& out, const char* keyFile = "alice.224",
                           const std::string& password = "") {
        LibraryObject<TypZorvanelV2> cipher(creator.newTypZorvanelV2());
        TypV2ErrorCode result = cipher->InitCreate(&creator, "", dir.folder().c_str(), "");
        if (result != 0) return result;
        return cipher->Low_decrypter(reinterpret_cast<const std::uint8_t*>(block.data()),
                                     static_cast<std::int64_t>(block.size()), keyFile,
                                     (password.empty() ? hexPassword : password).c_str(), &out.bytes, &out.length);
    }
    // Reads n bytes from offset and wraps past the stream's end. For example, with 16384 bytes,
    // offset 16380 and n 8 it takes bytes 16380 to 16383 and then 0 to 3. The stream must not be
    // empty, or the modulo divides by zero.
    static std::string circular(const std::string& stream, std::uint64_t offset, std::uint64_t n) {
        std::string out;
        while (out.size() < n) out += stream[(offset + out.size()) % stream.size()];
        return out;
    }

    TypV2InstanceCreatorRorozorizaravUnix creator;
    TempFolder dir;
    // This is set when the fixture is constructed, so it is ready before SetUp writes alice.224
    // with it.
    std::string hexPassword = hexPasswordOf("alice pass");
    keyfile::UserKey user;
    keyfile::MasterKey master;
};

}  // namespace

// The tail fills the body to whole AES blocks together with the 16 bytes of the two inner offsets.
// Here 100 + 20 + 40 + 16 = 176 = 11 × 16. The tail always lies in 33 to 48, one choice for each
// remainder.
TEST(CipherStrings, TailLengthFillsToBlocks) {
    EXPECT_EQ(TypZorvanelV2::tailLength(100, 20), 40);
    for (std::int64_t n = 0; n < 100; ++n)
        for (std::int64_t lead : {15, 30, 43, 58}) {
            const std::int64_t q = TypZorvanelV2::tailLength(n, lead);
            EXPECT_GE(q, 33);
            EXPECT_LE(q, 48);
            EXPECT_EQ((n + lead + q + 16) % 16, 0);
        }
}

// The lead's first byte carries the lead's length and the tail's last byte the tail's length;
// GreenBlockLayout splits the decrypted body with these two bytes. 400 draws must show both length
// bands.
TEST(CipherStrings, LeadAndTailStrings) {
    TypV2InstanceCreatorUnix creator;
    TypZorvanelV2 cipher;
    TempFolder dir;
    ASSERT_EQ(cipher.InitCreate(&creator, "k", dir.folder().c_str(), ""), 0);
    bool sawShort = false, sawLong = false;
    for (int i = 0; i < 400; ++i) {
        std::uint8_t lead[TypZorvanelV2::kMaxRnLength + 1];
        const std::int64_t length = cipher.loadRNstring(lead);
        ASSERT_TRUE((length >= 15 && length <= 30) || (length >= 43 && length <= 58)) << length;
        sawShort |= length <= 30, sawLong |= length >= 43;
        EXPECT_EQ(lead[0], length);
        for (std::int64_t j = 1; j < length; ++j) ASSERT_NE(lead[j], 0);
    }
    EXPECT_TRUE(sawShort && sawLong);
    std::uint8_t tail[48];
    ASSERT_TRUE(cipher.loadRN2string(40, tail));
    EXPECT_EQ(tail[39], 40);
    for (int j = 0; j < 39; ++j) EXPECT_NE(tail[j], 0);
    cipher.Kill();
}

// Opens a green block with nothing but the plain key material the test wrote.
TEST_F(CipherTest, GreenBlockLayout) {
    const std::string data = keyfile::pattern(100, 42);
    Output block;
    ASSERT_EQ(encrypt(data, block), 0);
    const std::string green = block.text();
    // 72 is the 8 clear bytes, plus the 16 bytes of offsets, plus the shortest lead (15) and the
    // shortest tail (33).
    ASSERT_GE(green.size(), 72u);
    ASSERT_EQ((green.size() - 8) % 16, 0u);

    // The password offset is the only field in clear, big-endian. Fresh key files hand out offset
    // 0 first.
    const std::uint64_t passwordOffset = keyfile::getBig(green, 0, 8);
    EXPECT_EQ(passwordOffset, 0u);
    const std::string password = user.passwords.substr(passwordOffset, 32);
    const std::uint8_t zero[16] = {0};
    // The clear 8 bytes are kept in front, so inner's indices match green's: the user offset is at
    // 8 and the masked master offset at 16. The rest is CBC-decrypted with the 32-byte password
    // and a zero IV.
    const std::string inner = green.substr(0, 8) + keyfile::cbc(password, zero, green.substr(8), false);
    const std::uint64_t userOffset = keyfile::getBig(inner, 8, 8);
    EXPECT_EQ(userOffset, 0u);
    // The user stream is taken for the whole block length, though its first 16 bytes mask nothing.
    // This is why the user counter grows by green.size().
    const std::string u = circular(user.stream, userOffset, green.size());
    std::string t = inner;
    for (std::size_t i = 16; i < t.size(); ++i) t[i] ^= u[i];
    // The master offset becomes readable only after bytes 16 to 23 are XORed with the user stream.
    // The body x then starts at byte 24.
    const std::uint64_t masterOffset = keyfile::getBig(t, 16, 8);
    EXPECT_EQ(masterOffset, 0u);
    const std::string m = circular(master.stream, masterOffset, green.size() - 24);
    std::string x = t.substr(24);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] ^= m[i];

    const std::size_t lead = static_cast<std::uint8_t>(x[0]);
    const std::size_t tail = static_cast<std::uint8_t>(x.back());
    ASSERT_EQ(lead + data.size() + tail, x.size());
    EXPECT_EQ(static_cast<std::int64_t>(tail), TypZorvanelV2::tailLength(100, static_cast<std::int64_t>(lead)));
    std::string unmasked;
    // Each data byte is XORed with the lead bytes after the length byte, in a cycle. With a lead
    // of 20, data byte k uses x[1 + k % 19], so byte 19 reuses x[1].
    for (std::size_t k = 0; k < data.size(); ++k) unmasked += static_cast<char>(x[lead + k] ^ x[1 + k % (lead - 1)]);
    EXPECT_EQ(unmasked, data);

    // Both key files recorded the use: the user stream by the block's
    // length, the master stream by 24 bytes less, one password.
    const std::string userAfter = readFile(user.path), masterAfter = readFile(master.path);
    // In the user file, byte 112 counts the stream bytes used, 120 the password bytes used and 144
    // the blocks. In the master file, byte 112 counts its stream bytes.
    EXPECT_EQ(keyfile::getBig(userAfter, 112, 8), green.size());
    EXPECT_EQ(keyfile::getBig(userAfter, 120, 8), 32u);
    EXPECT_EQ(keyfile::getBig(userAfter, 144, 8), 1u);
    EXPECT_EQ(keyfile::getBig(masterAfter, 112, 8), green.size() - 24);
}

TEST_F(CipherTest, RoundTripsWithFreshKeyMaterial) {
    for (std::size_t size : {1u, 100u, 5000u}) {
        SCOPED_TRACE(size);
        const std::string data = keyfile::pattern(size, static_cast<std::uint32_t>(size));
        Output first, second;
        ASSERT_EQ(encrypt(data, first), 0);
        ASSERT_EQ(encrypt(data, second), 0);
        EXPECT_NE(first.text(), second.text());
        // Each encryption takes the next 32-byte password, so the second block's clear offset is
        // 32 past the first's.
        EXPECT_EQ(keyfile::getBig(second.text(), 0, 8), keyfile::getBig(first.text(), 0, 8) + 32);

        const std::string userBefore = readFile(user.path), masterBefore = readFile(master.path);
        for (const Output* block : {&first, &second}) {
            Output plain;
            ASSERT_EQ(decrypt(block->text(), plain), 0);
            EXPECT_EQ(plain.text(), data);
            // The returned buffer has kSpareBytes zero bytes past the plaintext's length.
            for (std::int64_t i = 0; i < TypZorvanelV2::kSpareBytes; ++i) ASSERT_EQ(plain.bytes[plain.length + i], 0);
        }
        EXPECT_EQ(readFile(user.path), userBefore) << "decryption changes no file";
        EXPECT_EQ(readFile(master.path), masterBefore);
    }
}

// The empty plaintext encrypts successfully, yet decrypting that block gives kDataBeforeStart.
// farPassword differs from the good block only in its clear password offset.
TEST_F(CipherTest, DecryptionFailures) {
    Output block;
    ASSERT_EQ(encrypt("some data", block), 0);
    const std::string green = block.text();
    Output empty;
    ASSERT_EQ(encrypt("", empty), 0);
    std::string farPassword = green;
    keyfile::putBig(farPassword, 0, kPasswords, 8);
    keyfile::writeUserKey(dir.file("alice.124"), hexPassword, kStream, kPasswords);

    struct Case {
        const char* name;
        std::string block;
        const char* keyFile;
        std::string password;
        TypV2ErrorCode expected;
    } cases[] = {
        {"no data", empty.text(), "alice.224", "", ZorErr::kDataBeforeStart},
        {"V1 key year code", green, "alice.124", "", ZorErr::kNotKeyYear},
        {"path as key file name", green, "../alice.224", "", ZorErr::kBadName},
        {"name too short", green, "224", "", ZorErr::kBadName},
        {"another user's password", green, "alice.224", hexPasswordOf("bob"), ZorErr::kKeyIntegrity},
        {"missing key file", green, "bob.224", "", ZorErr::kOpen},
        {"too short for its offsets", green.substr(0, 24), "alice.224", "", ZorErr::kMalformedGreenBlock},
        {"password offset outside", farPassword, "alice.224", "", ZorErr::kOffsetOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Output plain;
        EXPECT_EQ(decrypt(c.block, plain, c.keyFile, c.password), c.expected);
        EXPECT_EQ(plain.bytes, nullptr);
    }
    Output plain;
    // Dropping one byte leaves size − 8 that is not a multiple of 16.
    EXPECT_LT(decrypt(green.substr(0, green.size() - 1), plain), 0) << "not whole AES blocks";
    // Decryption reads the master file too, so deleting it turns a good block into kNotFound.
    std::remove(master.path.c_str());
    EXPECT_EQ(decrypt(green, plain), ZorErr::kNotFound);
}

// 39 name characters and 2047 folder characters are accepted, and one more of either is refused.
// With both too long the folder error wins, so the folder is checked before the name.
TEST_F(CipherTest, EncryptionFailuresAndSetUp) {
    Output block;
    EXPECT_EQ(encrypt("x", block, "225"), ZorErr::kNotFound) << "no master key file of that year";
    TypZorvanelV2 cipher;
    EXPECT_EQ(cipher.InitCreate(&creator, std::string(40, 'n').c_str(), dir.folder().c_str(), ""), ZorErr::kBadName);
    EXPECT_EQ(cipher.InitCreate(&creator, std::string(40, 'n').c_str(), std::string(2048, 'f').c_str(), ""),
              ZorErr::kBadKeyFolder);
    EXPECT_EQ(cipher.InitCreate(&creator, std::string(39, 'n').c_str(), std::string(2047, 'f').c_str(), ""), 0);
    cipher.Kill();
    EXPECT_EQ(cipher.InitCreate(&creator, "alice", dir.folder().c_str(), hexPassword.substr(1).c_str()),
              ZorErr::kBadHexKey);
    cipher.Kill();
    // A wrong but well-formed password passes InitCreate. It fails only when encryption checks it
    // against the user key file, and no block comes back.
    ASSERT_EQ(cipher.InitCreate(&creator, "alice", dir.folder().c_str(), hexPasswordOf("wrong").c_str()), 0);
    const std::string masterBefore = readFile(master.path);
    EXPECT_EQ(cipher.Low_crypter3(reinterpret_cast<const std::uint8_t*>("x"), 1, &block.bytes, &block.length, "224"),
              ZorErr::kKeyIntegrity);
    EXPECT_EQ(block.bytes, nullptr);
    EXPECT_EQ(cipher.Low_crypter3(nullptr, 1, &block.bytes, &block.length, "224"), ZorErr::kNullText);
    cipher.ZeroPassword();
    cipher.Kill();
}
