// Long strings of code points.

#include "charset/LongString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// out starts as all 7s, so the final 7 shows that nothing past the written terminator is touched.
TEST(LongString, CopyStopsAtTheMaximumOrTheEnd) {
    const std::int64_t source[] = {0x41, 0x20AC, 0x42, 0};
    std::int64_t out[4] = {7, 7, 7, 7};
    copyTextLong(out, source, 2);
    EXPECT_EQ(std::vector<std::int64_t>(out, out + 4), (std::vector<std::int64_t>{0x41, 0x20AC, 0, 7}));
    copyTextLong(out, source, 10);
    EXPECT_TRUE(longStrEqual(out, source));
    copyTextLong(out, nullptr, 10);
    EXPECT_EQ(out[0], 0);
    // A null destination returns before any write, so this call only has to not crash.
    copyTextLong(nullptr, source, 10);  // nothing to write to
}

TEST(LongString, MacRomanCharactersBecomeCodePoints) {
    std::int64_t value = 0x8E;
    convertMacCharToUnicode(&value);
    EXPECT_EQ(value, 0xE9);
    // 127 and 256 lie just outside the 128 to 255 table range, and -3 is negative, so each one
    // comes back unchanged.
    for (std::int64_t unchanged : {std::int64_t{0x41}, std::int64_t{127}, std::int64_t{256}, std::int64_t{-3}}) {
        value = unchanged;
        convertMacCharToUnicode(&value);
        EXPECT_EQ(value, unchanged);
    }
    // The zero byte at index 5 ends the conversion although length is 7, so 'x' is never read;
    // 0xDB becomes 0x20AC.
    const unsigned char mac[] = {'c', 'a', 'f', 0x8E, 0xDB, 0, 'x'};
    std::int64_t out[8];
    convertMacStrToUnicodeLongStr(out, mac, 7);
    const std::int64_t expected[] = {'c', 'a', 'f', 0xE9, 0x20AC, 0};
    EXPECT_TRUE(longStrEqual(out, expected));
    // With length 2 only 'c' and 'a' are converted, and the terminator goes to index 2.
    convertMacStrToUnicodeLongStr(out, mac, 2);
    EXPECT_EQ(out[2], 0);
}

// The vector is taken by value, so each call rewrites its own copy; strlen stops at the first zero
// byte, so the terminator is left out of the result.
std::vector<unsigned char> toUtf8(std::vector<std::int64_t> text) {
    convertLongStrToUtf8(text.data());
    const char* bytes = reinterpret_cast<const char*>(text.data());
    return std::vector<unsigned char>(bytes, bytes + std::strlen(bytes));
}

TEST(LongString, ConvertsToUtf8InTheSameMemory) {
    std::vector<std::int64_t> text{0x41, 0x20AC, 0};
    convertLongStrToUtf8(text.data());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 5), (std::vector<unsigned char>{0x41, 0xE2, 0x82, 0xAC, 0}));

    // 0x7FF and 0x800 sit on either side of the two-to-three-byte boundary, and 0xFFFF is the last
    // three-byte value.
    EXPECT_EQ(toUtf8({0xE9, 0x7FF, 0x800, 0xFFFF, 0}),
              (std::vector<unsigned char>{0xC3, 0xA9, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}));
    EXPECT_EQ(toUtf8({0x1F600, 0x1FFFFF, 0}),
              (std::vector<unsigned char>{0xF0, 0x9F, 0x98, 0x80, 0xF7, 0xBF, 0xBF, 0xBF}));
    // Values outside the encodable range give the byte 0x01.
    EXPECT_EQ(toUtf8({-1, 0x200000, 'z', 0}), (std::vector<unsigned char>{0x01, 0x01, 'z'}));
    // Four-byte characters all the way: the writer never overtakes the reader.
    std::vector<std::int64_t> wide(64, 0x10000);
    wide.back() = 0;
    // 63 characters of four bytes each give 252 bytes, well inside the 512 bytes of the 64
    // elements.
    EXPECT_EQ(toUtf8(wide).size(), 63u * 4);
    EXPECT_TRUE(toUtf8({0}).empty());
}

TEST(LongString, Equality) {
    const std::int64_t empty[] = {0};
    const std::int64_t a[] = {0x41, 0};
    const std::int64_t ab[] = {0x41, 0x42, 0};
    const std::int64_t ab2[] = {0x41, 0x42, 0, 0x43};
    EXPECT_TRUE(longStrEqual(nullptr, nullptr));
    EXPECT_FALSE(longStrEqual(nullptr, empty));
    EXPECT_FALSE(longStrEqual(empty, nullptr));
    EXPECT_FALSE(longStrEqual(a, ab));
    EXPECT_FALSE(longStrEqual(ab, a));
    // ab2 equals ab because comparison stops at the shared terminator, before 0x43.
    EXPECT_TRUE(longStrEqual(ab, ab2));
    EXPECT_TRUE(longStrEqual(empty, empty));
}

}  // namespace
