// The Base64 module against independent coders: the RFC 4648 vectors (also
// what Python's base64 gives), mbed TLS's one-shot functions and the
// openssl command; the decoder's limits and refusals; memory that runs out.

#include "core/Base64.h"

#include "MemoryShortage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

using testsupport::TempFolder;

// Returns the first length bytes of buffer as a string, so zero bytes inside decoded data survive
// the comparison.
std::string decoded(const SecretBuffer& buffer, std::size_t length) { return std::string(buffer.chars(), length); }

// RFC 4648, section 10 (Python's base64.b64encode gives the same), and a
// multi-byte UTF-8 text.
struct Vector {
    // plain is the bytes before encoding and text is their Base64 form; the empty pair checks that
    // nothing encodes to nothing.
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

// text starts non-empty and length starts at 99, so each vector also shows that the encoder
// replaces rather than appends and that the decoder sets the length.
TEST(Base64, KnownVectorsBothWays) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.text);
        std::string text = "left over";
        ASSERT_EQ(base64::encode(v.plain, std::strlen(v.plain), text), ZorErr::kOk);
        EXPECT_EQ(text, v.text);
        SecretBuffer out;
        std::size_t length = 99;
        // A maximum of 100 is above every vector's decoded size, so the limit plays no part here.
        ASSERT_EQ(base64::decode(v.text, 100, out, length), ZorErr::kOk);
        EXPECT_EQ(decoded(out, length), v.plain);
        // A zero byte stands behind the bytes, so a decoded text reads as one.
        ASSERT_GT(out.size(), length);
        EXPECT_EQ(out.data()[length], 0);
    }
}

TEST(Base64, AgreesWithTheOneShotCoderOnRandomBytes) {
    // A fixed seed makes the bytes, and so any failure, the same on every run.
    std::mt19937 random(20240611);
    // Sizes 1, 2, 3 and 47, 48, 49 cover each remainder modulo 3, and so every padding case.
    for (std::size_t size : {1u, 2u, 3u, 47u, 48u, 49u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::size_t needed = 0;
        // Called without an output buffer, mbed TLS reports in needed the size it requires,
        // terminator included; the second call then writes into a buffer of that size.
        mbedtls_base64_encode(nullptr, 0, &needed, reinterpret_cast<const unsigned char*>(bytes.data()), size);
        std::string expected(needed, '\0');
        std::size_t written = 0;
        ASSERT_EQ(mbedtls_base64_encode(reinterpret_cast<unsigned char*>(expected.data()), expected.size(), &written,
                                        reinterpret_cast<const unsigned char*>(bytes.data()), size),
                  0);
        // written leaves out the terminator, so expected holds only the text.
        expected.resize(written);
        std::string text;
        ASSERT_EQ(base64::encode(bytes.data(), size, text), ZorErr::kOk);
        EXPECT_EQ(text, expected);
        SecretBuffer out;
        std::size_t length = 0;
        // The maximum is exactly the plain size, so a limit equal to the result is also shown to
        // be enough.
        ASSERT_EQ(base64::decode(text, size, out, length), ZorErr::kOk);
        EXPECT_EQ(decoded(out, length), bytes);
    }
}

// The test is skipped where the openssl command is absent.
TEST(Base64, AgreesWithOpenssl) {
    const std::string openssl = "/usr/bin/openssl";
    if (!testsupport::fileExists(openssl)) GTEST_SKIP() << "no openssl command";
    TempFolder dir("base64");
    std::mt19937 random(7);
    std::string bytes(3001, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    testsupport::writeFile(dir.file("bytes"), bytes);
    // -A keeps the whole encoding on one line, like the library's output; the line feed that
    // openssl adds is cut below.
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

// Each case gives a text, the maximum decoded size, the expected code and the mbed TLS code that
// the optional last argument reports. CR LF and LF line ends are accepted; a space inside a line,
// data after padding and bytes outside the alphabet are not.
TEST(Base64, DecoderLimitsAndRefusals) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t maximum;
        TypV2ErrorCode code;
        std::string bytes;           // on success
        int coderCode;               // mbed TLS's own code
        std::size_t reportedLength;  // on failure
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
        // length and coderCode start at 99, so each assertion below sees a value the decoder
        // wrote.
        std::size_t length = 99;
        int coderCode = 99;
        EXPECT_EQ(base64::decode(c.text, c.maximum, out, length, &coderCode), c.code);
        EXPECT_EQ(coderCode, c.coderCode);
        if (c.code == ZorErr::kOk) {
            EXPECT_EQ(decoded(out, length), c.bytes);
        } else {
            EXPECT_EQ(out.size(), 0u);
            // On a size refusal the reported length is the size the text needs, 6 for "Zm9vYmFy"
            // with a maximum of 5; on a bad character it is 0. out is emptied in both cases.
            EXPECT_EQ(length, c.reportedLength);
        }
    }
}

TEST(Base64, MemoryThatRunsOutGivesMinus96) {
    // The text is 96 MiB of 'A', and every four characters decode to three bytes.
    constexpr std::size_t kLarge = 96u << 20;  // decodes to 72 MiB
    testsupport::MappedBytes text(kLarge);
    ASSERT_NE(text.data(), nullptr);
    std::memset(text.data(), 'A', kLarge);
    // resultUnderShortage yields the result as text, so the expected code is compared in its
    // decimal form.
    const std::string minus96 = std::to_string(ZorErr::kMemory);
    // The decoder runs while allocation fails, and must return kMemory rather than end the
    // program.
    EXPECT_EQ(testsupport::resultUnderShortage([&] {
                  SecretBuffer out;
                  std::size_t length = 0;
                  return base64::decode(std::string_view(text.data(), kLarge), kLarge, out, length);
              }),
              minus96);
    // A failing operator new ends a program under AddressSanitizer instead of
    // throwing: the encoder's shortage shows only without it.
    if (testsupport::kAddressSanitizer) return;
    EXPECT_EQ(testsupport::resultUnderShortage([&] {
                  std::string out;
                  // Encoding 64 MiB needs more than 85 MiB of text, four characters for every
                  // three bytes.
                  return base64::encode(text.data(), 64u << 20, out);
              }),
              minus96);
}

}  // namespace
