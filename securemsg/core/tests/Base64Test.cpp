// The Base64 module against independent coders: the RFC 4648 vectors (also
// what Python's base64 gives), mbed TLS's one-shot functions and the
// openssl command; the decoder's limits and refusals; memory that runs out.

#include "core/Base64.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
// Allocations above 48 MiB fail (null from calloc and malloc) in this program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=48"; }
#else
constexpr bool kAsan = false;
#endif

namespace {

using testsupport::TempFolder;

std::string decoded(const SecretBuffer& buffer, std::size_t length) { return std::string(buffer.chars(), length); }

// RFC 4648, section 10 (Python's base64.b64encode gives the same), and a
// multi-byte UTF-8 text.
struct Vector {
    const char* plain;
    const char* text;
} const kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "w6nigqzwn5iA"},
};

TEST(Base64, KnownVectorsBothWays) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.text);
        std::string text = "left over";
        ASSERT_EQ(base64::encode(v.plain, std::strlen(v.plain), text), ZorErr::kOk);
        EXPECT_EQ(text, v.text);
        SecretBuffer out;
        std::size_t length = 99;
        ASSERT_EQ(base64::decode(v.text, 100, out, length), ZorErr::kOk);
        EXPECT_EQ(decoded(out, length), v.plain);
        // A zero byte stands behind the bytes, so a decoded text reads as one.
        ASSERT_GT(out.size(), length);
        EXPECT_EQ(out.data()[length], 0);
    }
}

TEST(Base64, AgreesWithTheOneShotCoderOnRandomBytes) {
    std::mt19937 random(20240611);
    for (std::size_t size : {1u, 2u, 3u, 47u, 48u, 49u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::size_t needed = 0;
        mbedtls_base64_encode(nullptr, 0, &needed, reinterpret_cast<const unsigned char*>(bytes.data()), size);
        std::string expected(needed, '\0');
        std::size_t written = 0;
        ASSERT_EQ(mbedtls_base64_encode(reinterpret_cast<unsigned char*>(expected.data()), expected.size(), &written,
                                        reinterpret_cast<const unsigned char*>(bytes.data()), size),
                  0);
        expected.resize(written);
        std::string text;
        ASSERT_EQ(base64::encode(bytes.data(), size, text), ZorErr::kOk);
        EXPECT_EQ(text, expected);
        SecretBuffer out;
        std::size_t length = 0;
        ASSERT_EQ(base64::decode(text, size, out, length), ZorErr::kOk);
        EXPECT_EQ(decoded(out, length), bytes);
    }
}

TEST(Base64, AgreesWithOpenssl) {
    const std::string openssl = "/usr/bin/openssl";
    if (!testsupport::fileExists(openssl)) GTEST_SKIP() << "no openssl command";
    TempFolder dir("base64");
    std::mt19937 random(7);
    std::string bytes(3001, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    testsupport::writeFile(dir.file("bytes"), bytes);
    const auto run = testsupport::runProgram({openssl, "base64", "-A", "-in", dir.file("bytes")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::string expected = run.out;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    std::string text;
    ASSERT_EQ(base64::encode(bytes.data(), bytes.size(), text), ZorErr::kOk);
    EXPECT_EQ(text, expected);
    // openssl's wrapped form (64 characters and a line feed) decodes too.
    const auto wrapped = testsupport::runProgram({openssl, "base64", "-in", dir.file("bytes")});
    ASSERT_EQ(wrapped.exitStatus, 0) << wrapped.err;
    SecretBuffer out;
    std::size_t length = 0;
    ASSERT_EQ(base64::decode(wrapped.out, bytes.size(), out, length), ZorErr::kOk);
    EXPECT_EQ(decoded(out, length), bytes);
}

TEST(Base64, DecoderLimitsAndRefusals) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t maximum;
        TypV2ErrorCode code;
        std::string bytes;          // on success
        int coderCode;              // mbed TLS's own code
        std::size_t reportedLength; // on failure
    } const cases[] = {
        {"maximum exactly", "Zm9vYmFy", 6, ZorErr::kOk, "foobar", 0, 0},
        {"one byte over", "Zm9vYmFy", 5, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL, 6},
        {"padding counts", "Zm9vYg==", 4, ZorErr::kOk, "foob", 0, 0},
        {"padding, one over", "Zm9vYg==", 3, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL, 4},
        {"empty text, no room", "", 0, ZorErr::kOk, "", 0, 0},
        {"CR LF line ends", "Zm9v\r\nYmFy", 6, ZorErr::kOk, "foobar", 0, 0},
        {"LF line ends", "Zm9v\nYmFy\n", 6, ZorErr::kOk, "foobar", 0, 0},
        {"invalid character", "Zm9v!mFy", 100, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 0},
        {"data after padding", "Zg==Zm9v", 100, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 0},
        {"three padding characters", "Zg===", 100, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 0},
        {"space inside a line", "Zm9v YmFy", 100, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 0},
        {"zero byte", std::string("Zm9v\0mFy", 8), 100, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 0},
        {"byte above 127", "Zm9v\xc3\xa9mFy", 100, ZorErr::kBase64, "", MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecretBuffer out(8);  // whatever it held goes
        std::size_t length = 99;
        int coderCode = 99;
        EXPECT_EQ(base64::decode(c.text, c.maximum, out, length, &coderCode), c.code);
        EXPECT_EQ(coderCode, c.coderCode);
        if (c.code == ZorErr::kOk) {
            EXPECT_EQ(decoded(out, length), c.bytes);
        } else {
            EXPECT_EQ(out.size(), 0u);
            EXPECT_EQ(length, c.reportedLength);
        }
    }
}

// Runs body in a child whose large allocations fail; its result, or a code
// that no coder gives when the child ended otherwise.
std::int64_t resultWithLittleMemory(const std::function<std::int64_t()>& body) {
    constexpr rlim_t kHeadroom = 48u << 20;
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!kAsan) {
            unsigned long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            const rlimit limit{static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + kHeadroom, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        }
        const std::int64_t result = body();
        (void)!::write(fds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::int64_t result = 2;
    if (::read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = 2;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : 3;
}

// A large text mapped outside the allocator, so only the coder's own
// buffers meet the shortage.
struct MappedText {
    explicit MappedText(std::size_t size)
        : size(size), bytes(static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~MappedText() { ::munmap(bytes, size); }
    std::size_t size;
    char* bytes;
};

TEST(Base64, MemoryThatRunsOutGivesMinus96) {
    constexpr std::size_t kLarge = 96u << 20;  // decodes to 72 MiB
    MappedText text(kLarge);
    ASSERT_NE(text.bytes, MAP_FAILED);
    std::memset(text.bytes, 'A', kLarge);
    EXPECT_EQ(resultWithLittleMemory([&] {
                  SecretBuffer out;
                  std::size_t length = 0;
                  return base64::decode(std::string_view(text.bytes, kLarge), kLarge, out, length);
              }),
              ZorErr::kMemory);
    // A failing operator new ends a program under AddressSanitizer instead of
    // throwing: the encoder's shortage shows only without it.
    if (kAsan) return;
    EXPECT_EQ(resultWithLittleMemory([&] {
                  std::string out;
                  return base64::encode(text.bytes, 64u << 20, out);
              }),
              ZorErr::kMemory);
}

}  // namespace
