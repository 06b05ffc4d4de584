// The toolbox's odd but relied-upon rules.

#include "TypV2ErrorCode.h"
#include "core/TypV2Utils.h"
#include "securemsg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Utils : public ::testing::Test {
protected:
    TypV2Utils utils;
};

TEST_F(Utils, HexBothWays) {
    std::uint8_t bytes[4] = {0};
    std::int64_t count = 0;
    // An odd length pads the last nibble with 0: "ABC" gives 0xAB, 0xC0 and a count of 2.
    utils.DeHexadecimalise("ABC", bytes, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xC0);
    // Lower case is read, and characters that are not hex read as 0, so "zZ" gives 0x00 and still
    // counts as a byte.
    utils.DeHexadecimalise("0fzZ", bytes, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes[0], 0x0F);
    EXPECT_EQ(bytes[1], 0x00);

    char out[16] = "junk";
    // Zero bytes writes just the terminator, overwriting "junk".
    utils.Hexadecimalise(bytes, 0, out);
    EXPECT_STREQ(out, "");
    const std::uint8_t data[3] = {0x00, 0xAB, 0x7f};
    utils.Hexadecimalise(data, 3, out);
    // Upper case, two digits per byte, leading zero kept.
    EXPECT_STREQ(out, "00AB7F");
}

TEST_F(Utils, XmlLightValues) {
    const char* xml = "<N>a</N><X>q</X><N>bc</N>";
    struct Case {
        std::int64_t occurrence, start, maximum;
        TypV2ErrorCode expected;
        const char* value;
    } cases[] = {
        {1, 0, 0, 0, "a"},
        {2, 0, 0, 0, "bc"},
        {3, 0, 0, ZorErr::kXmlNotFound, ""},
        {0, 0, 0, ZorErr::kXmlNotFound, ""},
        {2, 0, 1, ZorErr::kXmlTooLong, ""},
        {2, 0, 2, 0, "bc"},
        {1, 3, 0, 0, "bc"},
        {1, 100, 0, ZorErr::kXmlNotFound, ""},
    };
    for (const Case& c : cases) {
        // Packs the three numbers into one trace value, e.g. occurrence 2, start 0, maximum 1
        // gives 2001.
        SCOPED_TRACE(c.occurrence * 1000 + c.start * 10 + c.maximum);
        char out[16] = "";
        EXPECT_EQ(utils.ExtractSmallValueFromXMLLight(xml, "N", c.occurrence, out, c.start, c.maximum), c.expected);
        if (c.expected == 0) {
            EXPECT_STREQ(out, c.value);
        }
    }
    char out[16];
    // An opening tag with no closing tag counts as not found.
    EXPECT_EQ(utils.ExtractSmallValueFromXMLLight("<N>open", "N", 1, out, 0, 0), ZorErr::kXmlNotFound);
}

TEST_F(Utils, CaseInsensitiveSearchWithItsDistanceRule) {
    const char* text = "xx CONTENT-DISPOSITION";
    auto n = static_cast<std::int64_t>(std::strlen(text));
    EXPECT_EQ(utils.possubstringsimplenocase(text, n, 0, "content-disposition"), 3);
    // Start 4 is one past the match at 3, so the only occurrence is skipped.
    EXPECT_EQ(utils.possubstringsimplenocase(text, n, 4, "content"), -1);
    EXPECT_EQ(utils.possubstringsimplenocase("0", 1, 0, "P"), 0);  // 0 and P differ by 32
    // The rule holds both ways: either side may be the one 32 lower.
    EXPECT_EQ(utils.possubstringsimplenocase("P", 1, 0, "0"), 0);
    // The length bounds the search, so "abc" cannot fit in the first 2 characters.
    EXPECT_EQ(utils.possubstringsimplenocase("abc", 2, 0, "abc"), -1);
    EXPECT_EQ(utils.possubstring("abcabc", "ca"), 2);
    // An empty pattern is found at 0.
    EXPECT_EQ(utils.possubstring("abc", ""), 0);
    EXPECT_EQ(utils.possubstring("abc", "x"), -1);
}

TEST_F(Utils, ListSplitting) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"a|b|", {"a", "b|"}}, {"a||b", {"a", "", "b"}}, {"", {}}, {"abc", {"abc"}}, {"|", {"|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* array[8] = {nullptr};
        // On entry the count is the array's capacity, on return the number of elements filled.
        std::int64_t count = 8;
        EXPECT_EQ(utils.GetElementsFromList(c.text, '|', array, &count), 0);
        ASSERT_EQ(count, static_cast<std::int64_t>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(array[i], c.expected[i]);
        // Freed with the count filled; each element is a separate copy.
        utils.FreeElementsListContent(array, count);
    }
}

TEST_F(Utils, ListSplittingStopsAtCapacity) {
    auto list = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i);
        return s;
    };
    std::vector<char*> array(100, nullptr);
    std::int64_t count = 100;
    // 99 elements fit in 100 slots.
    EXPECT_EQ(utils.GetElementsFromList(list(99).c_str(), ',', array.data(), &count), 0);
    EXPECT_EQ(count, 99);
    utils.FreeElementsListContent(array.data(), count);
    count = 100;
    // 101 elements into 100 slots: kListFull, the count stays at the capacity and the first 100
    // are kept, the last being "99".
    EXPECT_EQ(utils.GetElementsFromList(list(101).c_str(), ',', array.data(), &count), ZorErr::kListFull);
    EXPECT_EQ(count, 100);
    EXPECT_STREQ(array[99], "99");
    // Still freed after kListFull, since the filled slots hold copies all the same.
    utils.FreeElementsListContent(array.data(), count);
    char* none[1] = {nullptr};
    count = 0;
    // Capacity 0 is refused and nothing is written to none.
    EXPECT_EQ(utils.GetElementsFromList("a,b", ',', none, &count), ZorErr::kListFull);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(none[0], nullptr);
    count = 1;
    // A null text is refused with kNullBuffer.
    EXPECT_EQ(utils.GetElementsFromList(nullptr, ',', nullptr, &count), ZorErr::kNullBuffer);
}

TEST_F(Utils, HexPassword) {
    char a[65], b[65], c[65];
    ASSERT_EQ(utils.BuildHexPassword("pass_word_0123456789abcdefghijkl", a), 0);
    ASSERT_EQ(utils.BuildHexPassword("pass#word@0123456789abcdefghijkl-and-more", b), 0);
    // The two inputs differ in '#' and '@' against '_' and in a tail after the first 32
    // characters, yet give the same password.
    EXPECT_STREQ(a, b);
    // 64 hex characters, i.e. 32 bytes.
    EXPECT_EQ(std::strlen(a), 64u);
    ASSERT_EQ(::BuildHexPassword("abc", c), 0);
    // First half of SHA-512("abc"), a published test vector.
    EXPECT_STREQ(c, "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A");
    // Null input, empty input and null output each have their own code.
    EXPECT_EQ(utils.BuildHexPassword(nullptr, a), ZorErr::kNullInput);
    EXPECT_EQ(utils.BuildHexPassword("", a), ZorErr::kEmpty);
    EXPECT_EQ(utils.BuildHexPassword("x", nullptr), ZorErr::kNullOutput);
}

TEST_F(Utils, EmailDates) {
    struct Case {
        const char* date;
        const char* expected;
    } cases[] = {
        {"Mon, 5 Mar 2020 10:00:00 +0100", "2020-03-05 10:00:00 +001"},
        {"Tue, 17 DEC 2024 23:59:01", "2024-12-17 23:59:01 +002"},
        {"Mon, 5 Mar 2017 10:00:00 +0100", ""},
        {"Mon, 5 Mar 2020 10:00 +0100", ""},
        {"Mon, 5 Xyz 2020 10:00:00 +0100", ""},
        {"Mon, 32 Mar 2020 10:00:00 +01", ""},
        {"Mon, 5 Mar 2020 10:00:00 +0100 (CET)", ""},  // 32 characters or more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // Copied into a std::string because the function takes a non-const char*.
        std::string date = c.date;
        char out[64] = "junk";
        utils.ConvertEmlDateToV2Date(date.data(), out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST_F(Utils, FileSuffixAndSmallTests) {
    char out[8];
    EXPECT_EQ(utils.ExtractFileSuffix("Master.224", out), 0);
    EXPECT_STREQ(out, "224");
    // The suffix must be a key year; "124" has the right form but is refused with kNotKeyYear.
    EXPECT_EQ(utils.ExtractFileSuffix("Master.124", out), ZorErr::kNotKeyYear);
    EXPECT_EQ(utils.ExtractFileSuffix("abc", out), ZorErr::kBadName);
    // A name with no dot and a 45-character name are both kBadName.
    EXPECT_EQ(utils.ExtractFileSuffix(std::string(45, 'a').c_str(), out), ZorErr::kBadName);
    EXPECT_EQ(utils.ExtractFileSuffix("Master.224", nullptr), ZorErr::kNullBuffer);
    EXPECT_EQ(utils.endwith("key.pem", ".pem"), 1);
    // An empty ending always matches.
    EXPECT_EQ(utils.endwith("key.pem", ""), 1);
    EXPECT_EQ(utils.endwith("pem", "x.pem"), 0);
    EXPECT_EQ(utils.isnumericsstring("0123"), 1);
    // An empty string does not count as numeric.
    EXPECT_EQ(utils.isnumericsstring(""), 0);
    EXPECT_EQ(utils.isnumericsstring("12a"), 0);

    char prefix[300], domain[300];
    // The prefix stops at the first '@' and the domain keeps everything after it, later '@'
    // included.
    EXPECT_EQ(utils.extractprefixemail("jo@a@b", prefix), 0);
    EXPECT_EQ(utils.extractdomainemail("jo@a@b", domain), 0);
    EXPECT_STREQ(prefix, "jo");
    EXPECT_STREQ(domain, "a@b");
    // With no '@' the domain is empty and the call still succeeds.
    EXPECT_EQ(utils.extractdomainemail("jo", domain), 0);
    EXPECT_STREQ(domain, "");
    EXPECT_EQ(utils.extractprefixemail(std::string(256, 'a').c_str(), prefix), ZorErr::kAddressTooLong);
    EXPECT_EQ(utils.extractprefixemail(nullptr, nullptr), ZorErr::kNullInput);
}

TEST_F(Utils, BoundedAppend) {
    char buffer[8] = {0};
    std::int64_t position = 0;
    EXPECT_EQ(utils.Concatenate(buffer, "abcd", 4, &position, 8), 0);
    // 4 + 4 bytes would leave no room for the terminator in 8, so it is refused and position stays
    // at 4.
    EXPECT_EQ(utils.Concatenate(buffer, "efgh", 4, &position, 8), ZorErr::kNoRoom);
    // 4 + 3 fits with its terminator, giving "abcdefg" and position 7.
    EXPECT_EQ(utils.Concatenate(buffer, "efg", 3, &position, 8), 0);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(position, 7);
    EXPECT_EQ(utils.Concatenate(nullptr, "x", 1, &position, 8), ZorErr::kNullBufferArg);
    // A negative length is refused with kNullText.
    EXPECT_EQ(utils.Concatenate(buffer, "x", -1, &position, 8), ZorErr::kNullText);
}

TEST_F(Utils, ByteOrder) {
    std::int32_t v = 0x01020304;
    utils.swapzorlong(&v);
    EXPECT_EQ(v, 0x04030201);
    TypV2KeyHeader header{};
    header.Year = 0x11223344;
    header.kochiffres = 0x0102030405060708ULL;
    header.serveurkey = 9;
    utils.SwapHeader(&header);
    EXPECT_EQ(header.Year, 0x44332211);
    EXPECT_EQ(header.kochiffres, 0x0807060504030201ULL);
    // serveurkey comes out as 9, unlike the two multi-byte fields.
    EXPECT_EQ(header.serveurkey, 9);
}

TEST_F(Utils, ServiceDomains) {
    ::setenv("SECUREMSG_MAIL_DOMAINS", "zorv.example,inner", 1);
    ::setenv("SECUREMSG_MAIL_DOMAIN_LEADING", "lead.", 1);
    ::setenv("SECUREMSG_MAIL_DOMAIN_PREFIX", "mail.", 1);
    ::setenv("SECUREMSG_MAIL_DOMAIN_SUFFIXES", ".one,.two", 1);
    // Null and empty both count as a match.
    EXPECT_EQ(utils.isZorvanelDomain(nullptr), 1);
    EXPECT_EQ(utils.isZorvanelDomain(""), 1);
    // The listed domain matches in any case and anywhere in the name.
    EXPECT_EQ(utils.isZorvanelDomain("a.ZORV.example.org"), 1);
    EXPECT_EQ(utils.isZorvanelDomain("lead.example"), 1);
    // The leading value counts only at the very start of the name.
    EXPECT_EQ(utils.isZorvanelDomain("x.lead.example"), 0);
    // Prefix and one of the suffixes must both be present.
    EXPECT_EQ(utils.isZorvanelDomain("mail.corp.two"), 1);
    EXPECT_EQ(utils.isZorvanelDomain("mail.corp.three"), 0);
    // A 300-character name is refused.
    EXPECT_EQ(utils.isZorvanelDomain(std::string(300, 'a').c_str()), 0);
    ::unsetenv("SECUREMSG_MAIL_DOMAINS");
    ::unsetenv("SECUREMSG_MAIL_DOMAIN_LEADING");
    ::unsetenv("SECUREMSG_MAIL_DOMAIN_PREFIX");
    ::unsetenv("SECUREMSG_MAIL_DOMAIN_SUFFIXES");
    // With all four variables unset nothing matches.
    EXPECT_EQ(utils.isZorvanelDomain("anything.example"), 0);
}

TEST_F(Utils, FirstAttachmentOfMime) {
    // The disposition header is found in any case; the body after the blank line, up to " --", is
    // read as base64.
    std::string mime = "Content-Type: multipart/mixed\n\ncontent-disposition: ATTACHMENT; name=a\n\naGVsbG8= --b--";
    std::uint8_t* data = nullptr;
    std::int64_t length = 0;
    // The decoded bytes are the caller's, released with free.
    ASSERT_EQ(utils.ExtractFirstPJFromMime(mime.c_str(), static_cast<std::int64_t>(mime.size()), &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(length)), "hello");
    std::free(data);
    std::string none = "Content-Type: text/plain\n\nhi";
    EXPECT_EQ(utils.ExtractFirstPJFromMime(none.c_str(), static_cast<std::int64_t>(none.size()), &data, &length),
              ZorErr::kNoAttachment);
    std::string empty = "Content-Disposition: attachment\n\n --";
    EXPECT_EQ(utils.ExtractFirstPJFromMime(empty.c_str(), static_cast<std::int64_t>(empty.size()), &data, &length),
              ZorErr::kEmptyAttachment);
    std::string bad = "Content-Disposition: attachment\n\n!!!! --";
    EXPECT_EQ(utils.ExtractFirstPJFromMime(bad.c_str(), static_cast<std::int64_t>(bad.size()), &data, &length),
              ZorErr::kBase64);
    // Reset to null on failure, though the earlier success had left it pointing at the freed
    // block.
    EXPECT_EQ(data, nullptr);
}

TEST(StringHelpers, CleanBadChars) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"console.txt", "_onsole.txt"},
        {".profile", "_profile"},
        {"a:b?.txt", "a_b_.txt"},
        {"report.pdf", "report.pdf"},
        {"Lpt3x", "_pt3x"},
        {"COM0", "COM0"},
        {"x/\"*<>\\|", "x_______"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        low_CleanBadChars(c.name, out);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
}

TEST(StringHelpers, SplitsCopiesAndPush) {
    char first[32], second[32];
    // Returns the second field, with the first copied into first.
    EXPECT_STREQ(splitvirgule("a,b,c", first, second), "b");
    EXPECT_STREQ(first, "a");
    // With no '@' the whole text goes to first and second is empty.
    splitat("jo", first, second);
    EXPECT_STREQ(first, "jo");
    EXPECT_STREQ(second, "");

    char small[4];
    // The copy is cut to size minus one for the terminator.
    ZorV2Mystrcpy(small, "abcdef", sizeof small);
    EXPECT_STREQ(small, "abc");
    char cat[6] = "ab";
    // Appends only up to the buffer's size, "abcde" in 6 bytes.
    ZorV2Mystrcat(cat, "cdefgh", sizeof cat);
    EXPECT_STREQ(cat, "abcde");

    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    std::int64_t position = 0;
    ZorV2Mystrpush(buffer, sizeof buffer, &position, "abc", 0);
    EXPECT_EQ(position, 3);
    EXPECT_STREQ(buffer, "abc");
    // The byte after the terminator is zero as well.
    EXPECT_EQ(buffer[4], '\0');
    ZorV2Mystrpush(buffer, sizeof buffer, &position, "defg", 0);  // 3 + 4 + 1 is not below 8
    // The refused push leaves position unchanged.
    EXPECT_EQ(position, 3);

    // The prefix test ignores case.
    EXPECT_EQ(low_startwith("lpt1.txt", "LPT1"), 1);
    EXPECT_EQ(low_startwith("LP", "LPT"), 0);
    char* copy = nullptr;
    // Gives the length plus the terminator, 4 for "hey".
    EXPECT_EQ(ZorV2InitCcharstringWithConst(&copy, "hey"), 4);
    EXPECT_STREQ(copy, "hey");
    // Takes the size that the copy returned.
    ZorV2MyFreeClear(copy, 4);
    char upper[] = "abc";
    // Only the first 2 characters are changed.
    uppercasecharstring(upper, 2);
    EXPECT_STREQ(upper, "ABc");
}

}  // namespace
