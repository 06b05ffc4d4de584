// The master key file: its name, the circular key stream and its counters.

#include "keys/TypV2MasterKey.h"

#include "KeyFileWriter.h"
#include "TestSupport.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keys/TypKeyUtils.h"
#include "securemsg.h"

#include <gtest/gtest.h>

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// Before each test a fresh master key file, Master.224 with a 5000-byte stream, is written for the
// object to open. TearDown calls Kill whether or not the object was opened.
class MasterKeyTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kStream = 5000;

    void SetUp() override { master = keyfile::writeMasterKey(dir.file("Master.224"), kStream); }
    void TearDown() override { object.Kill(); }

    // Takes n bytes of the stream and reports the offset they started at. The handed buffer must
    // hold kSpareBytes zero bytes after the n bytes, and it is freed with ZorV2MyFreeClear given
    // n.
    std::string take(std::uint64_t n, std::uint64_t* at) {
        std::uint8_t* bytes = nullptr;
        EXPECT_EQ(object.GetLineaKey(&bytes, n, at), 0);
        if (bytes == nullptr) return "";
        std::string out(reinterpret_cast<char*>(bytes), n);
        for (std::uint64_t i = n; i < n + TypV2MasterKey::kSpareBytes; ++i) EXPECT_EQ(bytes[i], 0) << i;
        ZorV2MyFreeClear(bytes, static_cast<std::int64_t>(n));
        return out;
    }

    TypV2InstanceCreatorUnix creator;
    TempFolder dir;
    keyfile::MasterKey master;
    TypV2MasterKey object;
};

}  // namespace

TEST_F(MasterKeyTest, StreamRunsInACircle) {
    ASSERT_EQ(object.InitCreate2(&creator, dir.folder().c_str(), nullptr, 0, "224"), 0);
    // Preset to 99 to show that the call overwrites it with the start offset, here 0.
    std::uint64_t at = 99;
    EXPECT_EQ(take(30, &at), master.stream.substr(0, 30));
    EXPECT_EQ(at, 0u);
    // 4990 + 30 crosses the end: 10 bytes from the end, then 20 from the start. The offset becomes
    // 20, the wrap count 1, and kochiffres adds up both takes, 30 + 30 = 60. nummessage stays 0,
    // because the master key does not count messages.
    ASSERT_EQ(object.SetOffsetOTPChiffrement(kStream - 10), 0);
    EXPECT_EQ(take(30, &at), master.stream.substr(kStream - 10) + master.stream.substr(0, 20));
    EXPECT_EQ(at, kStream - 10);
    EXPECT_EQ(object.header().offsetOTPChiffrement, 20u);
    EXPECT_EQ(object.header().MIDOTPChiffrement, 1u);
    EXPECT_EQ(object.header().kochiffres, 60u);
    EXPECT_EQ(object.header().nummessage, 0u);
    ASSERT_EQ(object.SetOffsetOTPChiffrement(kStream - 10), 0);
    // A take ending exactly on the last byte sets the offset back to 0 and counts one wrap.
    take(10, &at);
    EXPECT_EQ(object.header().offsetOTPChiffrement, 0u);
    EXPECT_EQ(object.header().MIDOTPChiffrement, 2u);
    // More than the whole stream wraps twice.
    EXPECT_EQ(take(2 * kStream + 5, &at), master.stream + master.stream + master.stream.substr(0, 5));
    // Starting from offset 0, 10005 bytes pass the end twice, raising the wrap count from 2 to 4.
    EXPECT_EQ(object.header().MIDOTPChiffrement, 4u);
    object.Kill();
    EXPECT_EQ(readFile(master.path), master.bytes) << "mode 0 never writes";
}

// Mode 1 writes the counters back at Kill. 4990 + 20 = 5010 bytes end at offset 10 after one wrap,
// and only bytes 112 to 159 may differ.
TEST_F(MasterKeyTest, ReadWriteModeRecordsTheUse) {
    ASSERT_EQ(object.InitCreate(&creator, dir.folder().c_str(), "Master.224", 1), 0);
    std::uint64_t at = 0;
    take(4990, &at);
    take(20, &at);
    object.Kill();
    const std::string after = readFile(master.path);
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i < 112 || i >= 160) {
            ASSERT_EQ(after[i], master.bytes[i]) << "byte " << i;
        }
    EXPECT_EQ(keyfile::getBig(after, 112, 8), 10u);    // offsetOTPChiffrement
    EXPECT_EQ(keyfile::getBig(after, 128, 8), 1u);     // MIDOTPChiffrement
    EXPECT_EQ(keyfile::getBig(after, 144, 8), 0u);     // nummessage is not counted here
    EXPECT_EQ(keyfile::getBig(after, 152, 8), 5010u);  // kochiffres
}

TEST_F(MasterKeyTest, NameOfTheCurrentYear) {
    char year[8] = {0};
    TypKeyUtils keyUtils;
    EXPECT_EQ(keyUtils.InitCreate(&creator), 0);
    keyUtils.GetYearZorvanelKey(year);
    // A null name with an empty year means "Master." followed by the current key year code. That
    // file does not exist yet, so opening fails with kNotFound.
    EXPECT_EQ(object.InitCreate2(&creator, dir.folder().c_str(), nullptr, 0, ""), ZorErr::kNotFound);
    object.Kill();
    EXPECT_FALSE(fileExists(dir.file(std::string("Master.") + year))) << "a missing file is not created";
    keyfile::writeMasterKey(dir.file(std::string("Master.") + year), 4096);
    // An empty name and an empty year likewise open the file just written.
    EXPECT_EQ(object.InitCreate2(&creator, dir.folder().c_str(), "", 0, ""), 0);
}

TEST_F(MasterKeyTest, Failures) {
    for (std::uint64_t mode : {2, 3}) {  // 2 would empty the file
        SCOPED_TRACE(mode);
        // Refused modes leave the file's bytes exactly as written.
        EXPECT_EQ(object.InitCreate(&creator, dir.folder().c_str(), "Master.224", mode), ZorErr::kBadOpenMode);
        object.Kill();
        EXPECT_EQ(readFile(master.path), master.bytes);
    }
    EXPECT_EQ(object.InitCreate(&creator, dir.folder().c_str(), "Master.225", 0), ZorErr::kNotFound);
    object.Kill();

    ASSERT_EQ(object.InitCreate(&creator, dir.folder().c_str(), "Master.224", 0), 0);
    // An offset must be below the stream length: 5000 is refused, 4999 accepted.
    EXPECT_EQ(object.SetOffsetOTPChiffrement(kStream), ZorErr::kOffsetOutOfRange);
    EXPECT_EQ(object.SetOffsetOTPChiffrement(kStream - 1), 0);
    object.Kill();

    // A stream that ends before its declared length: a short read.
    writeFile(master.path, master.bytes.substr(0, master.bytes.size() - 100));
    // Opening does not read the stream, so the short file opens. The take then fails with kRead
    // and hands out no buffer.
    ASSERT_EQ(object.InitCreate(&creator, dir.folder().c_str(), "Master.224", 0), 0);
    std::uint8_t* bytes = nullptr;
    std::uint64_t at = 0;
    EXPECT_EQ(object.GetLineaKey(&bytes, kStream, &at), ZorErr::kRead);
    EXPECT_EQ(bytes, nullptr);
    object.Kill();

    keyfile::writeMasterKey(master.path, 0);
    ASSERT_EQ(object.InitCreate(&creator, dir.folder().c_str(), "Master.224", 0), 0);
    // A stream of length 0 opens, but the first take gives kEmptyKeyStream.
    EXPECT_EQ(object.GetLineaKey(&bytes, 10, &at), ZorErr::kEmptyKeyStream);
    object.Kill();

    keyfile::Header h;
    h.offsetOTPChiffrement = kStream + 1;
    keyfile::writeMasterKey(master.path, kStream, h);
    // An offset read from the header is checked at the first take, not when the file is opened.
    ASSERT_EQ(object.InitCreate(&creator, dir.folder().c_str(), "Master.224", 0), 0);
    EXPECT_EQ(object.GetLineaKey(&bytes, 10, &at), ZorErr::kOffsetOutOfRange);
}
