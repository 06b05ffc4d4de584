// The user key file: opening and its integrity check, key stream and
// one-time passwords, and the counters written back into the header.

#include "keys/TypV2ZorvanelKey.h"

#include "KeyFileWriter.h"
#include "keys/TypKeyUtils.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "securemsg.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// BuildHexPassword writes 64 hex digits and a zero byte, hence the 65-byte buffer.
std::string hexPasswordOf(const char* passPhrase) {
    char out[65];
    EXPECT_EQ(BuildHexPassword(passPhrase, out), 0);
    return out;
}

// Owns a buffer the key object handed out, and wipes and frees it with its length at scope end.
// Tests set the length only after the call succeeded, so after a failed call it stays 0.
struct Handed {
    std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
    ~Handed() { ZorV2MyFreeClear(bytes, static_cast<std::int64_t>(length)); }
    std::string text() const { return std::string(reinterpret_cast<const char*>(bytes), length); }
};

class UserKeyTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kStream = 16384, kPasswords = 8192;

    // Each test starts from alice.224, holding a 16384-byte stream and 8192 bytes of passwords
    // under the fixture's hex password.
    void SetUp() override { key = keyfile::writeUserKey(dir.file("alice.224"), hexPassword, kStream, kPasswords); }
    void TearDown() override { close(); }

    // Closes any earlier object first, so each call opens a fresh one. An empty password means the
    // fixture's own.
    TypV2ErrorCode open(std::uint64_t mode, const std::string& password = "") {
        close();
        object = std::make_unique<TypV2ZorvanelKey>();
        return object->InitCreate2(&creator, "alice", 1, dir.folder().c_str(),
                                   (password.empty() ? hexPassword : password).c_str(), mode, "224");
    }
    void close() {
        if (object) object->Kill();
        object.reset();
    }
    // Gives the expected bytes of a circular read: byte i is stream[(offset + i) % kStream].
    // Offset 16284 with n 300 gives 100 bytes from the end, then 200 from the start.
    std::string streamAt(std::uint64_t offset, std::uint64_t n) const {
        std::string out;
        while (out.size() < n) out += key.stream[(offset + out.size()) % kStream];
        return out;
    }

    TypV2InstanceCreatorUnix creator;
    TempFolder dir;
    std::string hexPassword = hexPasswordOf("alice pass");
    keyfile::UserKey key;
    std::unique_ptr<TypV2ZorvanelKey> object;
};

}  // namespace

// Each case reopens in mode 0, so the counters start from the file's values. The next offset is
// (offset + n) mod 16384, and each crossing of the end counts one wrap. 10 + 16404 = 16414 ends at
// 30 with one wrap; 16284 + 100 ends exactly at 0, also with one wrap.
TEST_F(UserKeyTest, KeyStreamIsCircularAndCounted) {
    struct Case {
        const char* name;
        std::uint64_t offset, n, nextOffset, wraps;
        // clang-format off
    } cases[] = {
        {"first bytes", 0, 100, 100, 0},
        {"across blocks", 4000, 200, 4200, 0},
        {"a whole block", 4096, 4096, 8192, 0},
        {"across the end", kStream - 100, 300, 200, 1},
        {"up to the last byte", kStream - 100, 100, 0, 1},
        {"more than the area", 10, kStream + 20, 30, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open(0), 0);
        ASSERT_EQ(object->SetOffsetOTPChiffrement(c.offset), 0);
        Handed out;
        // 99 is overwritten with the offset the bytes started at.
        std::uint64_t at = 99;
        ASSERT_EQ(object->GetLineaKey(&out.bytes, c.n, &at), 0);
        out.length = c.n;
        EXPECT_EQ(at, c.offset);
        EXPECT_EQ(out.text(), streamAt(c.offset, c.n));
        EXPECT_EQ(object->header().offsetOTPChiffrement, c.nextOffset);
        EXPECT_EQ(object->header().MIDOTPChiffrement, c.wraps);
        // Unlike the master key, each take from a user key counts one message.
        EXPECT_EQ(object->header().nummessage, 1u);
        EXPECT_EQ(object->header().kochiffres, c.n);
    }
    close();
    EXPECT_EQ(readFile(key.path), key.bytes) << "mode 0 never writes";
}

TEST_F(UserKeyTest, ReadWriteModeWritesOnlyTheCounters) {
    // In mode 1 the changed counters are written back at close, and nothing outside bytes 112 to
    // 159 changes.
    ASSERT_EQ(open(1), 0);
    Handed first, second;
    std::uint64_t at = 0;
    ASSERT_EQ(object->GetLineaKey(&first.bytes, 1000, &at), 0);
    first.length = 1000;
    ASSERT_EQ(object->GetLineaKey(&second.bytes, 500, &at), 0);
    second.length = 500;
    EXPECT_EQ(at, 1000u);
    std::uint8_t password[32];
    // A one-time password moves offsetOTPassword by 32 but counts no message, so the two takes
    // leave nummessage at 2.
    ASSERT_EQ(object->GetOTPassword(password, &at), 0);
    close();

    const std::string after = readFile(key.path);
    ASSERT_EQ(after.size(), key.bytes.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i < 112 || i >= 160) {
            ASSERT_EQ(after[i], key.bytes[i]) << "byte " << i;
        }
    EXPECT_EQ(keyfile::getBig(after, 112, 8), 1500u);  // offsetOTPChiffrement
    EXPECT_EQ(keyfile::getBig(after, 120, 8), 32u);    // offsetOTPassword
    EXPECT_EQ(keyfile::getBig(after, 128, 8), 0u);     // MIDOTPChiffrement
    EXPECT_EQ(keyfile::getBig(after, 144, 8), 2u);     // nummessage
    EXPECT_EQ(keyfile::getBig(after, 152, 8), 1500u);  // kochiffres

    // Opened again, the key stream goes on where it stopped.
    ASSERT_EQ(open(0), 0);
    Handed third;
    ASSERT_EQ(object->GetLineaKey(&third.bytes, 10, &at), 0);
    third.length = 10;
    EXPECT_EQ(at, 1500u);
    EXPECT_EQ(third.text(), streamAt(1500, 10));
}

// Each password is the 32 bytes at offsetOTPassword. The last one, at 8192 - 32, sets the offset
// back to 0 without counting a wrap in MIDOTPassword.
TEST_F(UserKeyTest, OneTimePasswordsRunInACircle) {
    ASSERT_EQ(open(0), 0);
    std::uint8_t password[32];
    std::uint64_t at = 99;
    ASSERT_EQ(object->GetOTPassword(password, &at), 0);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(password), 32), key.passwords.substr(0, 32));
    ASSERT_EQ(object->SetOffsetOTPassword(kPasswords - 32), 0);
    ASSERT_EQ(object->GetOTPassword(password, &at), 0);
    EXPECT_EQ(at, kPasswords - 32);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(password), 32), key.passwords.substr(kPasswords - 32));
    EXPECT_EQ(object->header().offsetOTPassword, 0u);
    EXPECT_EQ(object->header().MIDOTPassword, 0u);

    Handed all;
    // GetAllOtpassword hands out the whole password area together with its length.
    ASSERT_EQ(object->GetAllOtpassword(&all.bytes, &all.length), 0);
    EXPECT_EQ(all.text(), key.passwords);
}

// A 1 MiB stream plus 1 MiB of passwords needs a 12288-byte IV area, matching the last IvAreaSize
// case. Here InitCreate takes the full file name.
TEST_F(UserKeyTest, LargeKeyUsesIvsBeyondTheFirstMegabyte) {
    key = keyfile::writeUserKey(dir.file("big.224"), hexPassword, 1048576, 1048576, {}, 5);
    EXPECT_EQ(key.ivArea, 12288u);
    TypV2ZorvanelKey big;
    ASSERT_EQ(big.InitCreate(&creator, "big.224", 0, dir.folder().c_str(), hexPassword.c_str(), 0), 0);
    std::uint8_t password[32];
    std::uint64_t at = 0;
    ASSERT_EQ(big.GetOTPassword(password, &at), 0);  // the block of IV number 256
    EXPECT_EQ(std::string(reinterpret_cast<char*>(password), 32), key.passwords.substr(0, 32));
    // The take below returns 5000 bytes from the stream's end, then 1000 from its start.
    ASSERT_EQ(big.SetOffsetOTPChiffrement(1048576 - 5000), 0);
    Handed out;
    ASSERT_EQ(big.GetLineaKey(&out.bytes, 6000, &at), 0);
    out.length = 6000;
    EXPECT_EQ(out.text(), key.stream.substr(1048576 - 5000) + key.stream.substr(0, 1000));
    big.Kill();
}

// A stream offset may be at most kStream - 8, and a password offset at most kPasswords - 32. A
// password may not cross a 4096-byte block, so 4080 is refused and 4064 accepted. A refused set
// leaves the offset as it was.
TEST_F(UserKeyTest, OffsetsAreBounded) {
    ASSERT_EQ(open(0), 0);
    EXPECT_EQ(object->SetOffsetOTPChiffrement(kStream - 8), 0);
    EXPECT_EQ(object->SetOffsetOTPChiffrement(kStream - 7), ZorErr::kOffsetOutOfRange);
    EXPECT_EQ(object->header().offsetOTPChiffrement, kStream - 8);
    EXPECT_EQ(object->SetOffsetOTPassword(kPasswords - 32), 0);
    EXPECT_EQ(object->SetOffsetOTPassword(kPasswords - 31), ZorErr::kOffsetOutOfRange);
    EXPECT_EQ(object->SetOffsetOTPassword(4096 - 16), ZorErr::kOffsetOutOfRange)
        << "the password would span two blocks";
    EXPECT_EQ(object->SetOffsetOTPassword(4096 - 32), 0);
}

// Offsets equal to their area lengths open without error. They are refused at first use, and
// GetLineaKey then hands out no buffer.
TEST_F(UserKeyTest, OffsetsReadFromTheFileAreBounded) {
    keyfile::Header h;
    h.offsetOTPChiffrement = kStream;
    h.offsetOTPassword = kPasswords;
    key = keyfile::writeUserKey(key.path, hexPassword, kStream, kPasswords, h);
    ASSERT_EQ(open(0), 0);
    Handed out;
    std::uint64_t at = 0;
    EXPECT_EQ(object->GetLineaKey(&out.bytes, 10, &at), ZorErr::kOffsetOutOfRange);
    EXPECT_EQ(out.bytes, nullptr);
    std::uint8_t password[32];
    EXPECT_EQ(object->GetOTPassword(password, &at), ZorErr::kOffsetOutOfRange);
}

// A wrong password, a damaged header or IV area, and an area length of part blocks (16368 bytes)
// all fail the integrity check. A header whose areas run past the file, or a file too short for
// its parts, fails to read.
TEST_F(UserKeyTest, OpeningFailures) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::uint64_t mode;
        std::string password;
        TypV2ErrorCode expected;
        // clang-format off
    } cases[] = {
        {"other user's password", [] {}, 0, hexPasswordOf("bob pass"), ZorErr::kKeyIntegrity},
        {"damaged header", [&] { std::string b = key.bytes; b[105] ^= 1; writeFile(key.path, b); }, 0, "",
         ZorErr::kKeyIntegrity},
        {"damaged IV area", [&] { std::string b = key.bytes; b[600] ^= 1; writeFile(key.path, b); }, 0, "",
         ZorErr::kKeyIntegrity},
        {"area of part blocks",
         [&] { keyfile::writeUserKey(key.path, hexPassword, kStream - 16, kPasswords); }, 0, "", ZorErr::kKeyIntegrity},
        {"areas beyond the file", [&] { std::string b = key.bytes; b[100] ^= 1; writeFile(key.path, b); }, 0, "",
         ZorErr::kRead},
        {"no IV area", [&] { writeFile(key.path, key.bytes.substr(0, 600)); }, 0, "", ZorErr::kRead},
        {"short header", [&] { writeFile(key.path, key.bytes.substr(0, 100)); }, 0, "", ZorErr::kRead},
        {"missing file", [&] { std::remove(key.path.c_str()); }, 0, "", ZorErr::kOpen},
        {"mode 3", [] {}, 3, "", ZorErr::kBadOpenMode},
        {"mode 2 would empty the file", [] {}, 2, "", ZorErr::kBadOpenMode},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a freshly written key file, since an earlier case may have
        // damaged or removed it.
        key = keyfile::writeUserKey(key.path, hexPassword, kStream, kPasswords);
        c.damage();
        // Keeps the bytes from before opening, to show that a failed open leaves the file
        // untouched.
        const std::string before = fileExists(key.path) ? readFile(key.path) : "";
        EXPECT_EQ(open(c.mode, c.password), c.expected);
        close();
        if (fileExists(key.path)) {
            EXPECT_EQ(readFile(key.path), before);
        }
    }
}

TEST_F(UserKeyTest, NameWithTheCurrentKeyYearCode) {
    char year[8] = {0};
    TypKeyUtils keyUtils;
    EXPECT_EQ(keyUtils.InitCreate(&creator), 0);
    // With flag 1 below, InitCreate adds this current key year code to "carol".
    keyUtils.GetYearZorvanelKey(year);
    keyfile::writeUserKey(dir.file(std::string("carol.") + year), hexPassword, 4096, 4096);
    TypV2ZorvanelKey carol;
    EXPECT_EQ(carol.InitCreate(&creator, "carol", 1, dir.folder().c_str(), hexPassword.c_str(), 0), 0);
    carol.Kill();
    TypV2ZorvanelKey base;  // the base creator has no file access
    TypV2InstanceCreator none;
    // With the base creator the open fails with kMemory.
    EXPECT_EQ(base.InitCreate(&none, "carol", 1, dir.folder().c_str(), hexPassword.c_str(), 0), ZorErr::kMemory);
    base.Kill();
}
