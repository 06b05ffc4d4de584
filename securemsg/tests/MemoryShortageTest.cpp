// Memory that runs out gives -96 and never a crash: each case runs in a
// child process in which large allocations fail for real (an address space
// limit; under AddressSanitizer, which needs its address space, its own
// allocation size limit), and reports its result through a pipe. A child
// that crashes or throws fails the case.

#include "MemoryShortage.h"
#include "TestSupport.h"

#include "core/LibraryObject.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "TypV2ErrorCode.h"
#include "otp/TypZorvanelV2.h"
#include "securemsg.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

using testsupport::fileExists;
using testsupport::TempFolder;

using testsupport::kAddressSanitizer;
using testsupport::MappedBytes;
using testsupport::resultUnderShortage;

namespace {

constexpr std::size_t kLarge = 96u << 20;  // more than a child may allocate at once

const std::string kHexKey(64, 'A');
const std::string kMinus96 = std::to_string(ZorErr::kMemory);

}  // namespace

TEST(MemoryShortage, PlainFunctionsGiveMinus96) {
    TempFolder dir;
    // An AES text whose Base64 value is too long to be decoded in memory.
    MappedBytes aesText(kLarge + 1);  // the mapping's last byte ends the text
    ASSERT_NE(aesText.data(), nullptr);
    std::memset(aesText.data(), 'Q', kLarge);
    const std::string head = "<IV>" + std::string(32, '0') + "</IV><AE>";
    std::memcpy(aesText.data(), head.data(), head.size());
    std::memcpy(aesText.data() + kLarge - 5, "</AE>", 5);
    // A text too long to be encrypted in memory.
    MappedBytes plainText(kLarge + 1);
    ASSERT_NE(plainText.data(), nullptr);
    std::memset(plainText.data(), 'x', kLarge);
    // A file too large to be read whole.
    {
        std::ofstream big(dir.file("big"), std::ios::binary);
        const std::string chunk(1 << 20, 'y');
        for (std::size_t i = 0; i < kLarge / chunk.size(); ++i) big << chunk;
    }
    // A key file (sparse) whose header declares a key stream of 512 MiB.
    {
        std::string header(512, '\0');
        for (int i = 0; i < 8; ++i) header[88 + i] = static_cast<char>((std::uint64_t{512} << 20) >> (56 - 8 * i));
        std::ofstream key(dir.file("huge.224"), std::ios::binary);
        key << header;
        key.close();
        ASSERT_EQ(::truncate(dir.file("huge.224").c_str(), 1ll << 30), 0);
    }
    std::string out(4096, '\0');

    struct Case {
        const char* name;
        std::function<std::int64_t()> call;
    } cases[] = {
        {"Zor2Aes decrypting", [&] { return Zor2Aes(aesText.data(), kHexKey.c_str(), 1, out.data(), 0); }},
        {"Zor2Aes encrypting", [&] { return Zor2Aes(plainText.data(), kHexKey.c_str(), 0, out.data(), 0); }},
        {"Zor2AesFile",
         [&] { return Zor2AesFile(dir.file("big").c_str(), dir.file("out").c_str(), kHexKey.c_str(), "", 1, 0); }},
        {"Zorv2KeyInfos", [&] { return Zorv2KeyInfos(dir.file("huge.224").c_str(), out.data(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultUnderShortage(c.call), kMinus96);
    }
    EXPECT_FALSE(fileExists(dir.file("out")));
}

TEST(MemoryShortage, GreenBlockTooLargeToCopy) {
    TempFolder dir;
    MappedBytes block(kLarge);
    ASSERT_NE(block.data(), nullptr);
    EXPECT_EQ(resultUnderShortage([&] {
                  TypV2InstanceCreatorRorozorizaravUnix creator;
                  LibraryObject<TypZorvanelV2> cipher(creator.newTypZorvanelV2());
                  if (cipher->InitCreate(&creator, "", dir.folder().c_str(), "") != 0) return std::int64_t{1};
                  std::uint8_t* plain = nullptr;
                  std::int64_t length = 0;
                  return cipher->Low_decrypter(reinterpret_cast<const std::uint8_t*>(block.data()),
                                               static_cast<std::int64_t>(kLarge), "alice.224",
                                               std::string(64, '0').c_str(), &plain, &length);
              }),
              kMinus96);
}

// What a body throws stops at the plain function's boundary. Under
// AddressSanitizer a failing operator new ends the program instead of
// throwing, so only the build without it can show this.
TEST(MemoryShortage, ThrownShortageStopsAtTheBoundary) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's operator new does not throw std::bad_alloc";
    TempFolder dir;
    // A certificate path built from a folder name far larger than memory allows.
    MappedBytes folder(kLarge + 1);
    ASSERT_NE(folder.data(), nullptr);
    std::memset(folder.data(), 'f', kLarge);
    std::string out(16384, '\0');
    EXPECT_EQ(resultUnderShortage([&] { return Zor2AesPub("text", "c.pem", folder.data(), out.data(), 0); }), kMinus96);
}
