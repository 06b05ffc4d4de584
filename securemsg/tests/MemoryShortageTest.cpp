// Memory that runs out gives -96 and never a crash: each case runs in a
// child process in which large allocations fail for real (an address space
// limit; under AddressSanitizer, which needs its address space, its own
// allocation size limit), and reports its result through a pipe. A child
// that crashes or throws fails the case.

#include "TestSupport.h"

#include "core/LibraryObject.h"
#include "core/TypV2InstanceCreator.h"
#include "TypV2ErrorCode.h"
#include "otp/TypZorvanelV2.h"
#include "securemsg.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

using testsupport::TempFolder;
using testsupport::fileExists;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
// Allocations above 48 MiB fail (null from calloc and malloc) in this test
// program only.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=48"; }
#else
constexpr bool kAsan = false;
#endif

namespace {

constexpr std::size_t kLarge = 96u << 20;     // more than a child may allocate at once
constexpr rlim_t kHeadroom = 48u << 20;       // what a child may still map

// Current size of the address space, from /proc/self/statm (pages).
rlim_t addressSpace() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Runs body in a child whose large allocations fail; its result, or a
// text saying how the child ended when it gave none.
std::string resultUnderShortage(const std::function<std::int64_t()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!kAsan) {
            rlimit limit{addressSpace() + kHeadroom, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        }
        const std::int64_t result = body();
        (void)!::write(fds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::int64_t result = 0;
    const bool got = ::read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (!got) return "no result, exit status " + std::to_string(WEXITSTATUS(status));
    return std::to_string(result);
}

// Large inputs lie in mappings of their own, outside the allocator.
struct LargeText {
    explicit LargeText(std::size_t size) : size(size) {
        void* p = ::mmap(nullptr, size + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~LargeText() {
        if (bytes != nullptr) ::munmap(bytes, size + 1);
    }
    std::size_t size;
    char* bytes;
};

const std::string kHexKey(64, 'A');
const std::string kMinus96 = std::to_string(ZorErr::kMemory);

}  // namespace

TEST(MemoryShortage, PlainFunctionsGiveMinus96) {
    TempFolder dir;
    // An AES text whose Base64 value is too long to be decoded in memory.
    LargeText aesText(kLarge);
    ASSERT_NE(aesText.bytes, nullptr);
    std::memset(aesText.bytes, 'Q', kLarge);
    const std::string head = "<IV>" + std::string(32, '0') + "</IV><AE>";
    std::memcpy(aesText.bytes, head.data(), head.size());
    std::memcpy(aesText.bytes + kLarge - 5, "</AE>", 5);
    // A text too long to be encrypted in memory.
    LargeText plainText(kLarge);
    ASSERT_NE(plainText.bytes, nullptr);
    std::memset(plainText.bytes, 'x', kLarge);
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
        {"Zor2Aes decrypting", [&] { return Zor2Aes(aesText.bytes, kHexKey.c_str(), 1, out.data(), 0); }},
        {"Zor2Aes encrypting", [&] { return Zor2Aes(plainText.bytes, kHexKey.c_str(), 0, out.data(), 0); }},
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
    LargeText block(kLarge);
    ASSERT_NE(block.bytes, nullptr);
    EXPECT_EQ(resultUnderShortage([&] {
                  TypV2InstanceCreatorRorozorizaravUnix creator;
                  LibraryObject<TypZorvanelV2> cipher(creator.newTypZorvanelV2());
                  if (cipher->InitCreate(&creator, "", dir.folder().c_str(), "") != 0) return std::int64_t{1};
                  std::uint8_t* plain = nullptr;
                  std::int64_t length = 0;
                  return cipher->Low_decrypter(reinterpret_cast<const std::uint8_t*>(block.bytes),
                                               static_cast<std::int64_t>(kLarge), "alice.224",
                                               std::string(64, '0').c_str(), &plain, &length);
              }),
              kMinus96);
}

// What a body throws stops at the plain function's boundary. Under
// AddressSanitizer a failing operator new ends the program instead of
// throwing, so only the build without it can show this.
TEST(MemoryShortage, ThrownShortageStopsAtTheBoundary) {
    if (kAsan) GTEST_SKIP() << "AddressSanitizer's operator new does not throw std::bad_alloc";
    TempFolder dir;
    // A certificate path built from a folder name far larger than memory allows.
    LargeText folder(kLarge);
    ASSERT_NE(folder.bytes, nullptr);
    std::memset(folder.bytes, 'f', kLarge);
    std::string out(16384, '\0');
    EXPECT_EQ(resultUnderShortage([&] { return Zor2AesPub("text", "c.pem", folder.bytes, out.data(), 0); }),
              kMinus96);
}
