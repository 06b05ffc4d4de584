// MacRoman, Windows-1252 and UTF-8 byte converters. Known answers come from
// Apple's published Mac OS Roman table (ROMAN.TXT, euro version) and
// Microsoft's Windows-1252 code page.

#include "securemsg.h"

#include "TypV2ErrorCode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the MacRoman to UTF-8 converter on a buffer of three bytes per input byte plus one: every
// table entry is below U+10000, so it takes at most three UTF-8 bytes. The 0xEE fill shows any
// byte the converter leaves alone.
Bytes macToUtf8(const Bytes& mac) {
    Bytes out(3 * mac.size() + 1, 0xEE);
    int64_t length = -1;
    int64_t result = convertirmacromantoutf8(mac.data(), static_cast<int64_t>(mac.size()), out.data(), &length);
    // The return value and the length written through the pointer must agree. The length counts
    // the UTF-8 bytes without the terminating zero, which the next check expects right behind
    // them.
    EXPECT_EQ(result, length);
    EXPECT_EQ(out[static_cast<std::size_t>(length)], 0);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Gives two output bytes per input byte plus one, since a carriage return grows to CR LF. Capacity
// goes in as the buffer size and comes back as the converted length without the terminator.
Bytes macToLatin(const Bytes& mac) {
    Bytes out(2 * mac.size() + 1, 0xEE);
    int64_t capacity = static_cast<int64_t>(out.size());
    EXPECT_EQ(macosromanversisolatin(mac.data(), static_cast<int64_t>(mac.size()), out.data(), &capacity), ZorErr::kOk);
    EXPECT_EQ(out[static_cast<std::size_t>(capacity)], 0);
    out.resize(static_cast<std::size_t>(capacity));
    return out;
}

// Converts a copy in place: the Windows-1252 to MacRoman direction writes into its own input and
// keeps its length.
Bytes latinToMac(Bytes text) {
    convertisolatinversmacroman(text.data(), static_cast<int64_t>(text.size()), 0);
    return text;
}

// The output holds maximum characters plus a terminator, prefilled with '~' so tests can tell
// written bytes from untouched ones. For example, maximum 4 on "café!" keeps "caf" and the
// accented byte and puts the zero at index 4.
std::string utf8ToEightBit(const std::string& utf8, int64_t maximum) {
    std::string out(static_cast<std::size_t>(maximum) + 1, '\x7E');
    copyTextUtf8ToLongStr(reinterpret_cast<unsigned char*>(out.data()), utf8.c_str(), maximum);
    return out;
}

// Characters and their positions in both code pages (published mappings).
struct Letter {
    const char* name;
    unsigned char mac;
    unsigned char windows;
    int64_t codePoint;
};
// Each row ties one character's MacRoman byte, Windows-1252 byte and Unicode code point, so one
// table serves the tests of all three directions.
constexpr Letter kLetters[] = {
    {"e acute", 0x8E, 0xE9, 0xE9},
    {"e grave", 0x8F, 0xE8, 0xE8},
    {"a grave", 0x88, 0xE0, 0xE0},
    {"c cedilla", 0x8D, 0xE7, 0xE7},
    {"E acute", 0x83, 0xC9, 0xC9},
    {"A diaeresis", 0x80, 0xC4, 0xC4},
    {"o circumflex", 0x99, 0xF4, 0xF4},
    {"u diaeresis", 0x9F, 0xFC, 0xFC},
    {"sharp s", 0xA7, 0xDF, 0xDF},
    {"OE ligature", 0xCE, 0x8C, 0x152},
    {"oe ligature", 0xCF, 0x9C, 0x153},
    {"euro", 0xDB, 0x80, 0x20AC},
    {"no-break space", 0xCA, 0xA0, 0xA0},
    {"left guillemet", 0xC7, 0xAB, 0xAB},
    {"right guillemet", 0xC8, 0xBB, 0xBB},
    {"ellipsis", 0xC9, 0x85, 0x2026},
    {"dagger", 0xA0, 0x86, 0x2020},
    {"trade mark", 0xAA, 0x99, 0x2122},
    {"left double quote", 0xD2, 0x93, 0x201C},
    {"florin", 0xC4, 0x83, 0x192},
};

// The table covers only the high half, so byte b is looked up at index b - 0x80, and index 0 is
// byte 0x80.
TEST(MacRomanToUnicodeTable, HoldsThePublishedCodePoints) {
    for (const Letter& letter : kLetters)
        EXPECT_EQ(MacRomanToUnicode[letter.mac - 0x80], letter.codePoint) << letter.name;
    EXPECT_EQ(MacRomanToUnicode[0x00], 0xC4);
    EXPECT_EQ(MacRomanToUnicode[0xBD - 0x80], 0x3A9);   // Omega
    EXPECT_EQ(MacRomanToUnicode[0xF0 - 0x80], 0xF8FF);  // Apple logo, private use
    EXPECT_EQ(MacRomanToUnicode[0xFF - 0x80], 0x2C7);   // caron
    EXPECT_EQ(MacRomanToUnicode[0xDE - 0x80], 0xFB01);  // fi ligature
}

TEST(MacRomanToUtf8, ConvertsLettersAndSigns) {
    EXPECT_EQ(macToUtf8({0x63, 0x61, 0x66, 0x8E}), (Bytes{0x63, 0x61, 0x66, 0xC3, 0xA9}));
    EXPECT_EQ(macToUtf8({0xF0}), (Bytes{0xEF, 0xA3, 0xBF}));
    EXPECT_EQ(macToUtf8({0xDB}), (Bytes{0xE2, 0x82, 0xAC}));
    EXPECT_EQ(macToUtf8({0x80, 0xBD}), (Bytes{0xC3, 0x84, 0xCE, 0xA9}));
}

TEST(MacRomanToUtf8, ControlBytesBecomeBlanksButLineEndsAndTabStay) {
    EXPECT_EQ(macToUtf8({0x01, 0x1F, 0x7F, 0x00, 'a'}), (Bytes{' ', ' ', ' ', ' ', 'a'}));
    EXPECT_EQ(macToUtf8({'\t', '\n', '\r'}), (Bytes{'\t', '\n', '\r'}));
    EXPECT_EQ(macToUtf8({}), Bytes{});
}

// Converts all 128 high bytes in one call and decodes the result by hand. Each entry must come out
// as a two-byte sequence (lead 110xxxxx) or a three-byte one (lead 1110xxxx); for example, 0xC3
// 0xA9 gives (0x03 << 6) | 0x29 = 0xE9. Any other lead byte fails the test.
TEST(MacRomanToUtf8, EveryHighByteMatchesTheTable) {
    Bytes all;
    for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<unsigned char>(b));
    Bytes utf8 = macToUtf8(all);
    // Decode the UTF-8 back and compare with the table.
    std::size_t i = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
        ASSERT_LT(i, utf8.size());
        int64_t code;
        if ((utf8[i] & 0xE0) == 0xC0) {
            code = ((utf8[i] & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            i += 2;
        } else {
            ASSERT_EQ(utf8[i] & 0xF0, 0xE0) << b;
            code = ((utf8[i] & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            i += 3;
        }
        EXPECT_EQ(code, MacRomanToUnicode[b - 0x80]) << std::hex << b;
    }
    // Every output byte must be used up, so no extra or trailing bytes were written.
    EXPECT_EQ(i, utf8.size());
}

TEST(MacRomanToWindows1252, LettersGoToTheirWindowsPositions) {
    for (const Letter& letter : kLetters) {
        if (letter.mac == 0xD2) continue;  // checked with the quotation marks below
        EXPECT_EQ(macToLatin({letter.mac}), Bytes{letter.windows}) << letter.name;
    }
    EXPECT_EQ(macToLatin({0xD2, 0xD3}), (Bytes{0x93, 0x94}));
}

TEST(MacRomanToWindows1252, TypographicSignsFallBackToAscii) {
    EXPECT_EQ(macToLatin({0xD0}), Bytes{'-'});  // en dash
    EXPECT_EQ(macToLatin({0xD1}), Bytes{'_'});  // em dash
    EXPECT_EQ(macToLatin({0xD4, 0xD5}), (Bytes{'\'', '\''}));
    EXPECT_EQ(macToLatin({0xDC, 0xDD}), (Bytes{'<', '>'}));
    // Two different Mac bytes both give 0xFF, so this pair cannot both come back from
    // Windows-1252.
    EXPECT_EQ(macToLatin({0xD8, 0xD9}), (Bytes{0xFF, 0xFF}));
    // Signs without a counterpart keep their byte.
    EXPECT_EQ(macToLatin({0xA5, 0xAB, 0xB0, 0xE2, 0xE3}), (Bytes{0xA5, 0xAB, 0xB0, 0xE2, 0xE3}));
}

// Capacity 7 is 2 × 3 + 1. The result takes four bytes plus the terminator, and the last two 0xEE
// bytes prove nothing more was written.
TEST(MacRomanToWindows1252, LineEndsBecomeCrLf) {
    const Bytes input{0x41, 0x0D, 0x42};
    Bytes out(7, 0xEE);
    int64_t capacity = 7;
    EXPECT_EQ(macosromanversisolatin(input.data(), 3, out.data(), &capacity), ZorErr::kOk);
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(out, (Bytes{0x41, 0x0D, 0x0A, 0x42, 0x00, 0xEE, 0xEE}));
    // A text that already holds CR LF gets a second LF.
    EXPECT_EQ(macToLatin({'a', '\r', '\n', 'b'}), (Bytes{'a', '\r', '\n', '\n', 'b'}));
}

// Capacity 6 is one less than the 2 × 3 + 1 that macToLatin gives for three bytes. The refusal
// sets capacity to 0, and a null capacity pointer is refused the same way.
TEST(MacRomanToWindows1252, RefusesATooSmallBuffer) {
    const Bytes input{0x41, 0x0D, 0x42};
    Bytes out(7, 0xEE);
    int64_t capacity = 6;
    EXPECT_EQ(macosromanversisolatin(input.data(), 3, out.data(), &capacity), ZorErr::kNoRoom);
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(out, Bytes(7, 0xEE));  // a result that does not fit changes nothing
    EXPECT_EQ(macosromanversisolatin(input.data(), 3, out.data(), nullptr), ZorErr::kNoRoom);
}

TEST(Windows1252ToMacRoman, LettersGoToTheirMacPositions) {
    for (const Letter& letter : kLetters) {
        if (letter.windows == 0x93) continue;
        EXPECT_EQ(latinToMac({letter.windows}), Bytes{letter.mac}) << letter.name;
    }
    // Both single quotation marks become the ASCII apostrophe, and 0xA4 and 0xA7 both land on Mac
    // 0xA4, so these bytes do not round-trip.
    EXPECT_EQ(latinToMac({0x91, 0x92}), (Bytes{'\'', '\''}));
    EXPECT_EQ(latinToMac({0xA4, 0xA7}), (Bytes{0xA4, 0xA4}));
}

TEST(Windows1252ToMacRoman, LineFeedsBecomeCarriageReturnsInPlace) {
    EXPECT_EQ(latinToMac({0x0D, 0x0A}), (Bytes{0x0D, 0x0D}));
    // Zero bytes are converted like others and nothing is written behind.
    Bytes text{'a', 0x00, 0xE9, 0x0A, 0x55};
    // A length of 4 converts only the first four bytes: the zero byte passes unchanged, 0xE9
    // becomes 0x8E, LF becomes CR, and the trailing 0x55 is never touched.
    convertisolatinversmacroman(text.data(), 4, 0);
    EXPECT_EQ(text, (Bytes{'a', 0x00, 0x8E, 0x0D, 0x55}));
}

TEST(MacRomanWindowsRoundTrip, AccentedLettersAndAsciiSurvive) {
    // Every MacRoman byte whose character Windows-1252 also has comes back.
    Bytes mac;
    for (int b = 0x20; b < 0x7F; ++b) mac.push_back(static_cast<unsigned char>(b));
    for (int b = 0x80; b <= 0x9F; ++b) mac.push_back(static_cast<unsigned char>(b));  // accented small letters
    // 0xD9 is not listed, since it shares 0xFF with 0xD8 on the way to Windows-1252; each listed
    // byte has its own Windows position.
    for (unsigned char b :
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAC, 0xAE, 0xAF, 0xB1, 0xB4, 0xB5, 0xBE, 0xBF,
          0xC0, 0xC1, 0xC2, 0xC4, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD2, 0xD3, 0xD6, 0xD8, 0xDB,
          0xE0, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF1, 0xF2, 0xF3, 0xF4, 0xF6})
        mac.push_back(b);
    // A carriage return would fail here, because it grows to CR LF and comes back as two CRs; so
    // the list starts at 0x20.
    EXPECT_EQ(latinToMac(macToLatin(mac)), mac);
}

// U+00E9 gives 0xE9 and U+20AC gives 0xAC, and the zero follows the last character written.
TEST(Utf8ToEightBit, KeepsTheLowEightBitsOfEachCodePoint) {
    EXPECT_EQ(utf8ToEightBit("\xC3\xA9", 10).substr(0, 2), std::string("\xE9\0", 2));
    EXPECT_EQ(utf8ToEightBit("\xE2\x82\xAC", 10).substr(0, 2), std::string("\xAC\0", 2));
    // U+1F641 keeps 0x41, U+00FF gives 0xFF.
    EXPECT_EQ(utf8ToEightBit("\xF0\x9F\x99\x81\xC3\xBF", 10).substr(0, 3), std::string("A\xFF\0", 3));
    EXPECT_EQ(utf8ToEightBit("caf\xC3\xA9!", 4).substr(0, 5), std::string("caf\xE9\0", 5));
    // With maximum 0, only the terminator is written at index 0 and nothing of the source is
    // copied.
    EXPECT_EQ(utf8ToEightBit("abc", 0), std::string(1, '\0'));
}

TEST(Utf8ToEightBit, LineEndsBecomeCr) {
    // CR LF counts as one line end, so all three kinds of line end become a single CR each.
    EXPECT_EQ(utf8ToEightBit("a\r\nb\nc\rd", 20).c_str(), std::string("a\rb\rc\rd"));
    EXPECT_EQ(utf8ToEightBit("\r\n", 20).c_str(), std::string("\r"));
}

TEST(Utf8ToEightBit, InvalidTextLeavesTheDestinationAlone) {
    // Each string breaks UTF-8 in its own way: a lone continuation byte, a two- or three-byte
    // sequence cut short, a five-byte lead, a lead followed by ASCII, and a continuation after
    // valid text. In every case all eleven bytes stay '~', the terminator slot included.
    const char* invalid[] = {"\xA9", "a\xC3", "\xE2\x82", "\xF8\x80\x80\x80\x80", "\xC3\x41", "ok\x80"};
    for (const char* text : invalid) EXPECT_EQ(utf8ToEightBit(text, 10), std::string(11, '\x7E')) << text;
    std::string out(4, '\x7E');
    // A null source is refused without writing anything, not even a terminator.
    copyTextUtf8ToLongStr(reinterpret_cast<unsigned char*>(out.data()), nullptr, 3);
    EXPECT_EQ(out, std::string(4, '\x7E'));
}

}  // namespace
