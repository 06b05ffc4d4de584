// Quoted-printable, subject words, header folding and line ends.

#include "mime/MimeTextEncoders.h"

#include "TypV2ErrorCode.h"
#include "securemsg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs the encoder with the given first-line limit and expects success. It copies exactly the
// reported length and checks that the encoder put a terminating zero right after those bytes. It
// then frees the output through the library's own release call.
std::string quotedPrintable(const std::string& text, uint64_t firstLineLimit = 78) {
    char* out = nullptr;
    int64_t length = -1;
    EXPECT_EQ(zor2encodeQuotedPrintableParam(reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int64_t>(text.size()), &out, &length, firstLineLimit),
              ZorErr::kOk);
    std::string result(out, static_cast<std::size_t>(length));
    EXPECT_EQ(out[length], '\0');
    Zorv2FreeNativePtrStr(&out);
    return result;
}

// Decoder after RFC 2045: soft breaks vanish, "=XY" gives the byte.
std::string decodeQuotedPrintable(const std::string& text) {
    std::string out;
    // The text "=\r\n" is a soft break and is dropped whole. Any other "=" takes the two hex
    // digits after it, so "=3D" gives '='. Each branch steps i by 2 and the loop adds 1, which
    // skips all three characters. std::stoi throws if the digits are not hex.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// Splits only at CR LF, so a lone CR or LF stays inside a line. The tail is always pushed: an
// empty text gives one empty line, and a text ending in CR LF gives an empty last line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        result.push_back(text.substr(start, end - start));
    result.push_back(text.substr(start));
    return result;
}

struct QpCase {
    const char* name;
    std::string input;
    std::string expected;
};

// In these cases a blank or tab is encoded only when a CR LF follows it. At the very end of the
// text, or between letters, it stays literal. Any bare CR or LF is encoded.
TEST(QuotedPrintable, EncodesByTheRules) {
    const QpCase cases[] = {
        {"equals sign", "a=b", "a=3Db"},
        {"UTF-8 letter", "\xC3\xA9", "=C3=A9"},
        {"blank before a line end", "a \r\nb", "a=20\r\nb"},
        {"tab before a line end", "a\t\r\nb", "a=09\r\nb"},
        {"final blank", "a ", "a "},
        {"blanks inside", "a b\tc", "a b\tc"},
        {"lone LF", "a\nb", "a=0Ab"},
        {"lone CR", "a\rb", "a=0Db"},
        {"CR at the end", "a\r", "a=0D"},
        {"zero byte and DEL", std::string("a\0\x7F", 3), "a=00=7F"},
        {"empty", "", ""},
    };
    for (const QpCase& c : cases) EXPECT_EQ(quotedPrintable(c.input), c.expected) << c.name;
}

TEST(QuotedPrintable, SoftBreaksFollowTheLineLimits) {
    // 80 letters with the default limit of 78 give 79 letters, then "=", then the last letter on a
    // new line. The first line holds one letter more than the limit.
    EXPECT_EQ(quotedPrintable(std::string(80, 'x')), std::string(79, 'x') + "=\r\nx");
    // After the first soft break every line carries 76 letters.
    std::vector<std::string> parts = lines(quotedPrintable(std::string(79 + 76 * 2 + 5, 'x')));
    // 79 + 76 * 2 + 5 = 236 letters give three soft-broken lines and a tail of 5.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], std::string(79, 'x') + "=");
    EXPECT_EQ(parts[1], std::string(76, 'x') + "=");
    EXPECT_EQ(parts[2], std::string(76, 'x') + "=");
    EXPECT_EQ(parts[3], std::string(5, 'x'));
    // An encoded byte that would pass the limit moves to the next line.
    EXPECT_EQ(quotedPrintable(std::string(76, 'x') + "="), std::string(76, 'x') + "=\r\n=3D");
    EXPECT_EQ(quotedPrintable(std::string(75, 'x') + "="), std::string(75, 'x') + "=3D");
    // Hard line breaks restart the count but not the limit.
    EXPECT_EQ(quotedPrintable(std::string(50, 'x') + "\r\n" + std::string(78, 'y')),
              std::string(50, 'x') + "\r\n" + std::string(78, 'y'));
    // A line of 79 y after a hard break gets a soft break after its last letter, with nothing
    // following it.
    EXPECT_EQ(quotedPrintable(std::string(50, 'x') + "\r\n" + std::string(79, 'y')),
              std::string(50, 'x') + "\r\n" + std::string(79, 'y') + "=\r\n");
    // Blanks never break a line; the next literal character does.
    EXPECT_EQ(quotedPrintable(std::string(100, ' ')), std::string(100, ' '));
    // The z is the literal that passes the limit after the 100 blanks, so the soft break follows
    // it at the end.
    EXPECT_EQ(quotedPrintable(std::string(100, ' ') + "z"), std::string(100, ' ') + "z=\r\n");
    // Only a run that would pass a mail line (998 characters) gets a soft
    // break, whose "=" is the line's 998th character.
    EXPECT_EQ(quotedPrintable(std::string(997, ' ')), std::string(997, ' ') + "=\r\n");
    EXPECT_EQ(quotedPrintable(std::string(996, '\t')), std::string(996, '\t'));
    // The first line is 1 + 996 blanks + "=" = 998 characters, and the second is 997 + "=" = 998.
    // That leaves 2000 - 996 - 997 = 7 blanks.
    EXPECT_EQ(quotedPrintable("x" + std::string(2000, ' ')),
              "x" + std::string(996, ' ') + "=\r\n" + std::string(997, ' ') + "=\r\n" + std::string(7, ' '));
    // With a limit of 10 the first line carries 11 letters. This matches the 79 letters a limit of
    // 78 gives.
    EXPECT_EQ(quotedPrintable(std::string(20, 'x'), 10), std::string(11, 'x') + "=\r\n" + std::string(9, 'x'));
}

TEST(QuotedPrintable, DecodesBackToTheInput) {
    // The fixed seed makes the 50 rounds repeat exactly. Each text is 0 to 599 bytes: about a
    // quarter are random bytes and the rest lowercase letters. One in twenty is then forced to a
    // blank or a CR.
    std::mt19937 generator(7);
    for (int round = 0; round < 50; ++round) {
        std::string text(static_cast<std::size_t>(generator() % 600), '\0');
        for (char& c : text) {
            unsigned value = generator() % 4 == 0 ? generator() % 256 : 'a' + generator() % 26;
            if (generator() % 20 == 0) value = generator() % 2 ? ' ' : '\r';
            c = static_cast<char>(value);
        }
        const std::string encoded = quotedPrintable(text);
        EXPECT_EQ(decodeQuotedPrintable(encoded), text);
        // Blanks and tabs are not counted, because runs of them are never broken. Every other line
        // holds at most 79 literals and a "=".
        for (const std::string& line : lines(encoded)) {
            std::size_t blanks = 0;
            for (char c : line) blanks += c == ' ' || c == '\t';
            EXPECT_LE(line.size() - blanks, 80u) << line;
        }
    }
}

// A null pointer for either the text or its length is refused with the same code.
TEST(QuotedPrintable, RefusesNullOutputs) {
    int64_t length = 0;
    char* out = nullptr;
    EXPECT_EQ(zor2encodeQuotedPrintable(reinterpret_cast<const unsigned char*>("a"), 1, nullptr, &length),
              ZorErr::kNullOutput);
    EXPECT_EQ(zor2encodeQuotedPrintable(reinterpret_cast<const unsigned char*>("a"), 1, &out, nullptr),
              ZorErr::kNullOutput);
    char hex[4];
    // The hex form is "=" followed by two uppercase digits and a terminator, which is 4 chars in
    // all.
    zor2chartoquotedhex(0xAB, hex);
    EXPECT_STREQ(hex, "=AB");
}

// The buffer is prefilled with '~' so c_str() stops at the terminator foldSubject writes.
std::string subjectWords(const std::string& subject, int64_t capacity = 4096) {
    std::string out(static_cast<std::size_t>(capacity), '\x7E');
    EXPECT_EQ(foldSubject(subject.c_str(), out.data(), capacity), ZorErr::kOk) << subject;
    return out.c_str();
}

TEST(FoldSubject, CutsIntoEncodedWordsAtCharacterStarts) {
    // Each encoded word ends with CR LF, and every word after the first begins its line with a
    // blank.
    EXPECT_EQ(subjectWords("Bonjour"), "=?utf-8?B?Qm9uam91cg==?=\r\n");
    EXPECT_EQ(subjectWords(""), "");
    EXPECT_EQ(subjectWords(std::string(40, 'x')),
              "=?utf-8?B?eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4?=\r\n =?utf-8?B?eHh4eHh4eA==?=\r\n");
    // 20 times e acute: 17 characters (34 bytes), then 3.
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
    const std::string words = subjectWords(accents);
    const std::size_t cut = words.find("\r\n ");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(words.substr(0, cut),
              "=?utf-8?B?" + std::string("w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqQ==") + "?=");
    EXPECT_EQ(words.substr(cut + 3), "=?utf-8?B?w6nDqcOp?=\r\n");
    // The last byte always joins the word being filled.
    EXPECT_EQ(subjectWords(std::string(34, 'x')).find("\r\n "), std::string::npos);
}

// The four calls here are one null subject, one null output and two capacities that are not
// positive. Each gets its own code.
TEST(FoldSubject, Failures) {
    char out[64];
    EXPECT_EQ(foldSubject(nullptr, out, 64), ZorErr::kNoPointer);
    EXPECT_EQ(foldSubject("a", nullptr, 64), ZorErr::kNullOutput);
    EXPECT_EQ(foldSubject("a", out, 0), ZorErr::kBadCapacity);
    EXPECT_EQ(foldSubject("a", out, -1), ZorErr::kBadCapacity);
    // Continuation bytes that never end would make a word of 41 bytes.
    const std::string runaway = std::string(33, 'x') + std::string(8, '\x80') + "y";
    EXPECT_EQ(foldSubject(runaway.c_str(), out, 64), ZorErr::kSubjectChunk);
    // The words must fit the given capacity; nothing is written past it.
    std::string small(20, '\x7E');
    // When the words do not fit, out[0] becomes the terminator and the other 19 bytes keep their
    // '~'.
    EXPECT_EQ(foldSubject("Bonjour", small.data(), 20), ZorErr::kNoRoom);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small.substr(1), std::string(19, '\x7E'));
}

// Runs an in-place function on a buffer with room to grow.
template <typename Function>
std::string inPlace(const std::string& text, Function function) {
    // The zero-filled buffer is four times the text plus 8. This leaves room for functions that
    // grow the text in place, and buffer.data() then reads to the first zero.
    std::vector<char> buffer(text.size() * 4 + 8, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    function(buffer.data());
    return buffer.data();
}

TEST(HeaderFolding, FoldsLongLinesWithABlank) {
    auto fold78 = [](char* t) { limite78(t); };
    // A fold inserts CR LF and a blank after 78 characters. Each following line then carries 78
    // more characters after its blank.
    EXPECT_EQ(inPlace(std::string(100, 'a'), fold78), std::string(78, 'a') + "\r\n " + std::string(22, 'a'));
    EXPECT_EQ(inPlace(std::string(78, 'a'), fold78), std::string(78, 'a'));
    EXPECT_EQ(inPlace(std::string(78, 'a') + "\r\nb", fold78), std::string(78, 'a') + "\r\nb");
    EXPECT_EQ(inPlace(std::string(200, 'a'), fold78),
              std::string(78, 'a') + "\r\n " + std::string(78, 'a') + "\r\n " + std::string(44, 'a'));
    auto fold20 = [](char* t) { limite78param(t, 20); };
    // The parameter sets only the first line's length. Later lines still take 78.
    EXPECT_EQ(inPlace(std::string(120, 'a'), fold20),
              std::string(20, 'a') + "\r\n " + std::string(78, 'a') + "\r\n " + std::string(22, 'a'));
    EXPECT_EQ(MimeText::folded(std::string(100, 'a'), 78), inPlace(std::string(100, 'a'), fold78));
    // The call is made only to see a null text accepted.
    limite78(nullptr);
}

TEST(HardLineBreaks, BreakAt78Characters) {
    // The simple form inserts CR LF with no blank, and the CR variant a lone CR.
    EXPECT_EQ(inPlace(std::string(100, 'a'), [](char* t) { limite78simple(t); }),
              std::string(78, 'a') + "\r\n" + std::string(22, 'a'));
    EXPECT_EQ(inPlace(std::string(100, 'a'), [](char* t) { limite78simpleCR(t); }),
              std::string(78, 'a') + "\r" + std::string(22, 'a'));
    EXPECT_EQ(inPlace(std::string(78, 'a'), [](char* t) { limite78simple(t); }), std::string(78, 'a'));
    // A lone LF restarts the count, so the 78 b after it stay on one line.
    EXPECT_EQ(inPlace(std::string(60, 'a') + "\n" + std::string(78, 'b'), [](char* t) { limite78simple(t); }),
              std::string(60, 'a') + "\n" + std::string(78, 'b'));
}

TEST(AddressLists, BreakAfterEveryComma) {
    // Every comma, the last one too, is followed by CR LF and a blank. The blank already standing
    // after the second comma does not appear twice.
    EXPECT_EQ(inPlace("a,b, c,", [](char* t) { limiteemails(t); }), "a,\r\n b,\r\n c,\r\n ");
    EXPECT_EQ(MimeText::foldedAddressList("a,b, c,"), "a,\r\n b,\r\n c,\r\n ");
    EXPECT_EQ(inPlace("solo@x", [](char* t) { limiteemails(t); }), "solo@x");
}

TEST(LineEnds, RemovedOrDoubled) {
    EXPECT_EQ(inPlace("a\r\nb\nc\rd", [](char* t) { enleverlf(t); }), "abcd");
    // A CR is put before every LF, even one that already follows a CR.
    EXPECT_EQ(inPlace("\r\n", [](char* t) { convertlftocrlf(t); }), "\r\r\n");
    EXPECT_EQ(inPlace("a\nb\n", [](char* t) { convertlftocrlf(t); }), "a\r\nb\r\n");
    enleverlf(nullptr);
    convertlftocrlf(nullptr);
}

}  // namespace
