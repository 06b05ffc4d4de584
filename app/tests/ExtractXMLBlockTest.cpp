/*
 * Tests ExtractXMLBlock, answerNumber and decodeBase64Text. A table of cases drives a
 * parameterized test that runs each row through both the QString and the QByteArrayView form of
 * ExtractXMLBlock. A seeded random test then checks that the two forms agree on texts no table
 * covers. Separate tests pin the behaviour for an occurrence number below one or far beyond the
 * element count.
 */
#include "AnswerValues.h"
#include "ExtractXMLBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace {

// One row: the search text, the tag name, the 1-based occurrence n, whether it is found, and the
// expected value; a miss expects "", so a miss with n >= 1 empties the output.
struct ExtractCase {
    const char *name;
    const char *text;
    const char *tag;
    qint64 n;
    bool found;
    const char *value;
};

// The rows show the rules: tag names match in any case, nesting is not tracked (the first end tag
// closes), a plain "<tag>" is preferred over an earlier attribute form, and a '>' inside a quoted
// attribute still ends the start tag.
const ExtractCase extractCases[] = {
    {"lower-case tags found by upper-case name", "<err>-8</err>", "ERR", 1, true, "-8"},
    {"mixed case end tag", "<Err>3</eRR>", "err", 1, true, "3"},
    {"empty element", "<url></url>", "url", 1, true, ""},
    {"second of two", "<url>a</url><url>b</url>", "url", 2, true, "b"},
    {"third of two", "<url>a</url><url>b</url>", "url", 3, false, ""},
    {"nested same name cut at inner end", "<url>x<url>y</url>z</url>", "url", 1, true, "x<url>y"},
    {"nested same name has no second", "<url>x<url>y</url>z</url>", "url", 2, false, ""},
    {"attribute form", "<FILE id=\"1\">abc</FILE>", "FILE", 1, true, "abc"},
    {"plain form wins over earlier attribute form", "<FILE a=\"1\">one</FILE><FILE>two</FILE>", "FILE", 1, true, "two"},
    {"no second after plain form won", "<FILE a=\"1\">one</FILE><FILE>two</FILE>", "FILE", 2, false, ""},
    {"longer name is not matched", "<ERRHUMAIN>x</ERRHUMAIN>", "ERR", 1, false, ""},
    {"name prefix is not matched", "<urlx>x</urlx>", "url", 1, false, ""},
    {"start tag without end tag", "<ERR>5", "ERR", 1, false, ""},
    {"end tag only before start tag", "</ERR><ERR>5", "ERR", 1, false, ""},
    {"empty text", "", "ERR", 1, false, ""},
    {"value kept verbatim", "<a>  x &amp; y\n</a>", "a", 1, true, "  x &amp; y\n"},
    {"quote with > ends start tag early", "<a b=\">\">v</a>", "a", 1, true, "\">v"},
    {"end tag inside start tag", "<a </a>", "a", 1, false, ""},
    {"non-ASCII inner text", "<m>Média</m>", "m", 1, true, "Média"},
};

class ExtractXMLBlockTable : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractXMLBlockTable, Row) {
    const ExtractCase &c = GetParam();
    // Starting from a non-empty value shows that the call overwrites it, on a hit and on a miss
    // alike.
    QString value = QStringLiteral("untouched");
    EXPECT_EQ(ExtractXMLBlock(QString::fromUtf8(c.text), QString::fromUtf8(c.tag), c.n, value), c.found);
    EXPECT_EQ(value, QString::fromUtf8(c.value));
    // The same search over the answer's bytes.
    QByteArrayView bytes = "untouched";
    EXPECT_EQ(ExtractXMLBlock(QByteArrayView(c.text), QByteArrayView(c.tag), c.n, bytes), c.found);
    EXPECT_EQ(QString::fromUtf8(bytes), QString::fromUtf8(c.value));
}

// The byte search and the text search must agree on any answer: random texts
// over an alphabet full of tag pieces, letter cases and non-ASCII letters.
TEST(ExtractXMLBlock, BytesAndTextAgree) {
    // Tag pieces, both letter cases and multi-byte UTF-8 sequences, where character offsets and
    // byte offsets or case folding could make the two forms part ways.
    const char *const pieces[] = {"<", ">", "</", "a", "A", "b", " ", "x", "\xC3\xA9", "\xC3\x89", "\xE2\x82\xAC"};
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so each run draws the same 3000 texts; only the
    // upper bits are used because its low bits cycle quickly.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Lengths of 0 to 23 pieces, so the empty text is drawn too.
        const unsigned length = next() % 24;
        for (unsigned i = 0; i < length; ++i) text += pieces[next() % std::size(pieces)];
        // "aB" checks that a mixed-case tag name is matched against text in either case.
        const char *tag = next() % 2 ? "a" : "aB";
        const qint64 n = 1 + next() % 3;
        QString asText;
        QByteArrayView asBytes;
        const bool foundText = ExtractXMLBlock(QString::fromUtf8(text), QString::fromUtf8(tag), n, asText);
        const bool foundBytes = ExtractXMLBlock(QByteArrayView(text), QByteArrayView(tag), n, asBytes);
        // The message carries the text, tag and n, enough to reproduce the failing draw.
        ASSERT_EQ(foundText, foundBytes) << text << " " << tag << " " << n;
        ASSERT_EQ(asText, QString::fromUtf8(asBytes)) << text << " " << tag << " " << n;
    }
}

// Test names may hold only letters, digits and '_', so each other character becomes '_', e.g.
// "third of two" gives "third_of_two"; the row names are distinct, so the test names are too.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractXMLBlockTable, testing::ValuesIn(extractCases),
                         [](const testing::TestParamInfo<ExtractCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Unlike a miss with n >= 1, an occurrence below one returns false and leaves the value as it was,
// down to the smallest qint64.
TEST(ExtractXMLBlock, OccurrenceBelowOneLeavesValueAlone) {
    for (qint64 n : {qint64(0), qint64(-1), std::numeric_limits<qint64>::min()}) {
        QString value = QStringLiteral("before");
        EXPECT_FALSE(ExtractXMLBlock(QStringLiteral("<a>1</a>"), QStringLiteral("a"), n, value));
        EXPECT_EQ(value, QStringLiteral("before"));
    }
}

// With only two elements and the largest n, the search must stop when the elements run out rather
// than count towards n.
TEST(ExtractXMLBlock, HugeOccurrenceEndsQuickly) {
    QString value;
    EXPECT_FALSE(ExtractXMLBlock(QStringLiteral("<a>1</a><a>2</a>"), QStringLiteral("a"),
                                 std::numeric_limits<qint64>::max(), value));
    EXPECT_TRUE(value.isEmpty());
}

struct NumberCase {
    const char *text;
    qint64 value;
};

// The rows show the leading integer taken after an optional sign or space, trailing text and
// fractions dropped, 0 when no digit leads, and overflow clamped to the qint64 limits instead of
// wrapping.
TEST(AnswerNumber, Table) {
    const NumberCase cases[] = {
        {"0", 0},
        {"10", 10},
        {"-8", -8},
        {"+3", 3},
        {"3abc", 3},
        {"3.9", 3},
        {"-3.9", -3},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {" 7", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::numeric_limits<qint64>::max()},
        {"99999999999999999999999", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"-99999999999999999999999", std::numeric_limits<qint64>::min()},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(answerNumber(QString::fromUtf8(c.text)), c.value) << "text: \"" << c.text << "\"";
}

// The decoded bytes are read as UTF-8, a line break inside the base64 is skipped, and empty input
// gives an empty string.
TEST(DecodeBase64Text, Utf8AndLineBreaks) {
    EXPECT_EQ(decodeBase64Text(QStringLiteral("TcOpZGlhIGludHJvdXZhYmxl")), QStringLiteral("Média introuvable"));
    EXPECT_EQ(decodeBase64Text(QStringLiteral("TcOpZGlh\nIGludHJvdXZhYmxl")), QStringLiteral("Média introuvable"));
    EXPECT_EQ(decodeBase64Text(QString()), QString());
}

}  // namespace
