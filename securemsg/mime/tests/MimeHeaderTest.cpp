// Header lines of the mail: addresses, send date, routing XML.

#include "mime/MimeMailOutput.h"

#include "MailEnvironment.h"
#include "TestSupport.h"
#include "TypV2ErrorCode.h"
#include "securemsg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

// Every test of this fixture runs after MailSettingsFixture::SetUp has set the service domain and
// the gateway domain, so expected addresses end in the fixture's kGateway value.
class AddressConversion : public MailSettingsFixture {};

// One row of the table below: name tags each failure message, input goes to convertaddressestomss
// and expected is the exact text the output buffer must hold afterwards.
struct AddressCase {
    const char* name;
    const char* input;
    const char* expected;
};

// The rows pin down the conversion. Blanks inside an address are dropped, and a service-domain
// address in any letter case moves to the gateway domain. A name without an at sign gets the
// gateway domain, so two lone commas give two empty names. With two at signs only the first domain
// decides whether the address moves.
TEST_F(AddressConversion, MovesServiceAddressesToTheGateway) {
    const AddressCase cases[] = {
        {"outside then own", "a@outside.com, b@zorvanel.fr", "a@outside.com, b@gw.example"},
        {"blanks dropped", " x @ out side.com ,y@ZORVANEL.com", "x@outside.com, y@gw.example"},
        {"trailing blanks", "x@zorvanel.fr   ", "x@gw.example"},
        {"trailing comma", "x@outside.com,", "x@outside.com"},
        {"two commas alone", ",,", "@gw.example, @gw.example"},
        {"no domain", "bob", "bob@gw.example"},
        {"second at sign ends the domain", "a@zorvanel.fr@else.com", "a@gw.example"},
        {"second at sign, outside", "a@else.com@zorvanel.fr", "a@else.com@zorvanel.fr"},
        {"empty", "", ""},
    };
    // Each row writes into a fresh 2048-byte buffer, and its name is streamed into both
    // expectations so that a failing row can be told apart.
    for (const AddressCase& c : cases) {
        char out[2048];
        EXPECT_EQ(convertaddressestomss(c.input, out), ZorErr::kOk) << c.name;
        EXPECT_STREQ(out, c.expected) << c.name;
    }
}

TEST_F(AddressConversion, WorksInPlaceAndRefusesWhatDoesNotFit) {
    char text[2048] = "u@zorvanel.net, v@outside.org";
    // Passing the same buffer as input and output checks that writing the result over its own
    // source still gives the converted list.
    EXPECT_EQ(convertaddressestomss(text, text), ZorErr::kOk);
    EXPECT_STREQ(text, "u@gw.example, v@outside.org");

    std::string many;
    // 200 copies of the 17-character address and comma make 3400 characters of input, already
    // beyond the 2047 characters the buffer can hold.
    for (int i = 0; i < 200; ++i) many += "abcd@zorvanel.fr,";  // grows past 2047 characters
    char out[2048] = "stale";
    EXPECT_EQ(convertaddressestomss(many.c_str(), out), ZorErr::kNoRoom);
    // On kNoRoom the output is cleared to an empty text rather than left holding "stale" or a
    // partly written list.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(convertaddressestomss(nullptr, out), ZorErr::kNullInput);
    EXPECT_EQ(convertaddressestomss("a", nullptr), ZorErr::kNullBuffer);
}

struct DateCase {
    const char* input;
    TypV2ErrorCode code;
    const char* expected;
};

// Runs without the mail settings fixture. With no zone suffix the date gets +0200. A three-digit
// zone is read as hours with 00 minutes appended, so "+001" gives +0100 and "-099" gives -9900.
// "+100" would need five digits and falls back to +0000.
TEST(SendDate, BecomesAMailDate) {
    const DateCase cases[] = {
        {"2024-03-05 10:07:09", ZorErr::kOk, "Tue, 5 Mar 2024 10:07:09 +0200"},
        {"2024-03-05 10:07:09 +001", ZorErr::kOk, "Tue, 5 Mar 2024 10:07:09 +0100"},
        {"2023-12-31 23:59:59 -005", ZorErr::kOk, "Sun, 31 Dec 2023 23:59:59 -0500"},
        {"2024-03-05 10:07:09 UTC+", ZorErr::kOk, "Tue, 5 Mar 2024 10:07:09 +0000"},
        {"2024-02-29 00:00:00", ZorErr::kOk, "Thu, 29 Feb 2024 00:00:00 +0200"},
        {"2024-13-05 10:00:00", ZorErr::kOk, ", 5  2024 10:00:00 +0200"},
        {"2024-3-5 10:00:00", ZorErr::kBadMailDate, ""},
        // Numbers that do not fit: a zone beyond four digits is unreadable,
        // and a field beyond an int ends the reading there.
        {"1-1-1 1:1:1  +2147483647", ZorErr::kOk, ", 1 Jan 1 01:01:01 +0000"},
        {"1-1-1 1:1:1 -99999999999", ZorErr::kOk, ", 1 Jan 1 01:01:01 +0000"},
        {"2024-03-05 10:07:09 +100", ZorErr::kOk, "Tue, 5 Mar 2024 10:07:09 +0000"},
        {"2024-03-05 10:07:09 -099", ZorErr::kOk, "Tue, 5 Mar 2024 10:07:09 -9900"},
        {"99999999999-3-5 1:1:1 +1", ZorErr::kOk, ", 0  0 00:00:00 +0000"},
        {"2024-99999999999 1:1:1 1", ZorErr::kOk, ", 0  2024 00:00:00 +0000"},
        {"", ZorErr::kBadMailDate, ""},
    };
    for (const DateCase& c : cases) {
        // Starting from "stale" shows that the rows expecting "" really had their buffer cleared,
        // on kBadMailDate and on the unreadable fields alike.
        char out[64] = "stale";
        EXPECT_EQ(convertzorvanelsqldatetoemldate(c.input, out), c.code) << c.input;
        EXPECT_STREQ(out, c.expected) << c.input;
    }
    char out[64] = "stale";
    // A null input also clears the output buffer before returning kNullInput.
    EXPECT_EQ(convertzorvanelsqldatetoemldate(nullptr, out), ZorErr::kNullInput);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(convertzorvanelsqldatetoemldate("2024-03-05 10:07:09", nullptr), ZorErr::kNullBuffer);
}

class HeaderLines : public MailSettingsFixture {
protected:
    // Wraps the inner elements in the ROUTAGE and M elements that getHeaderMimeFromRoutXML reads;
    // the Failures row without this wrapping gives kXmlNotFound.
    static std::string routing(const std::string& inside) { return "<ROUTAGE><M>" + inside + "</M></ROUTAGE>"; }

    TypV2ErrorCode header(const std::string& xml, int64_t fold, std::string& text) {
        // out starts as a non-null pointer, so a failing call that left it untouched would show
        // up: the failure rows expect "<null>", meaning the function must set it to null. A
        // returned text is copied, then released with Zorv2FreeNativePtrStr.
        char* out = reinterpret_cast<char*>(&text);  // must become null on failure
        TypV2ErrorCode result = getHeaderMimeFromRoutXML(xml.c_str(), &out, fold);
        text = out == nullptr ? std::string("<null>") : std::string(out);
        if (out != nullptr) Zorv2FreeNativePtrStr(&out);
        return result;
    }
};

// The expected text fixes the line order. From takes the R address, and To folds after its comma
// onto a line starting with a blank. Date comes from TE with the default +0200, and the subject is
// one encoded word.
TEST_F(HeaderLines, WritesEveryLineInOrder) {
    const std::string xml = routing(
        "<F>alice</F><TE>2024-03-05 10:07:09</TE><D>bob@outside.com, carol@zorvanel.fr</D>"
        "<CC>dan@zorvanel.fr</CC><R>alice.r@zorvanel.fr</R><S>Qm9uam91cg==</S><I>ID-42</I>");
    std::string text;
    ASSERT_EQ(header(xml, 0, text), ZorErr::kOk);
    EXPECT_EQ(text,
              "From: alice.r@gw.example\r\n"
              "To: bob@outside.com,\r\n carol@gw.example\r\n"
              "Cc: dan@gw.example\r\n"
              "Date: Tue, 5 Mar 2024 10:07:09 +0200\r\n"
              "Reply-To: alice.r@gw.example\r\n"
              "X-ZorvanelV2MessageID: ID-42\r\n"
              "Subject: =?utf-8?B?Qm9uam91cg==?=\r\n");
}

TEST_F(HeaderLines, LeavesOutOptionalLines) {
    std::string text;
    // A TE in short form gives no Date line instead of a failure. An empty R lets From fall back
    // to F with the gateway domain, and without folding an empty S still gives an empty encoded
    // word.
    ASSERT_EQ(header(routing("<F>alice</F><TE>2024-3-5 10:07:09</TE><D>b@o.com</D><R></R><S></S><I>X</I>"), 0, text),
              ZorErr::kOk);
    EXPECT_EQ(text,
              "From: alice@gw.example\r\n"
              "To: b@o.com\r\n"
              "X-ZorvanelV2MessageID: X\r\n"
              "Subject: =?utf-8?B?"
              "?=\r\n");
    // With folding, an empty subject leaves the line empty.
    ASSERT_EQ(header(routing("<F>alice</F><I>X</I>"), 1, text), ZorErr::kOk);
    EXPECT_EQ(text, "From: alice@gw.example\r\nTo: \r\nX-ZorvanelV2MessageID: X\r\nSubject: \r\n");
}

TEST_F(HeaderLines, FoldsTheSubjectIntoWords) {
    std::string text;
    // Base64 of 40 letters "x", stored with a line break inside.
    const std::string s = "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\r\neHh4eHh4eHh4eA==";
    // With folding the decoded subject is cut into words of at most 40 bytes, the later word on
    // its own line after a blank. The CR LF inside the stored Base64 does not end the value.
    ASSERT_EQ(header(routing("<F>a</F><S>" + s + "</S><I>X</I>"), 1, text), ZorErr::kOk);
    EXPECT_NE(text.find("Subject: =?utf-8?B?eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4?=\r\n"
                        " =?utf-8?B?eHh4eHh4eA==?=\r\n"),
              std::string::npos)
        << text;
    // Without folding the same subject becomes a single encoded word, with the stored line break
    // dropped from its Base64.
    ASSERT_EQ(header(routing("<F>a</F><S>" + s + "</S><I>X</I>"), 0, text), ZorErr::kOk);
    EXPECT_NE(text.find("Subject: =?utf-8?B?eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==?=\r\n"),
              std::string::npos)
        << text;
}

TEST_F(HeaderLines, RoutingValuesCannotAddHeaderLines) {
    std::string text;
    // CR and LF inside routing values are removed, so no value can start a header line of its own;
    // the id "X\nY" comes out as "XY".
    ASSERT_EQ(header(routing("<F>alice\r\nBcc: spy@else.com</F><D>b@o.com\r\nX-Evil: 1</D><I>X\nY</I>"), 0, text),
              ZorErr::kOk);
    EXPECT_EQ(text.find("\r\nBcc"), std::string::npos) << text;
    EXPECT_EQ(text.find("\r\nX-Evil"), std::string::npos) << text;
    EXPECT_NE(text.find("X-ZorvanelV2MessageID: XY\r\n"), std::string::npos) << text;
}

struct HeaderFailure {
    const char* name;
    std::string xml;
    TypV2ErrorCode code;
};

TEST_F(HeaderLines, Failures) {
    const HeaderFailure cases[] = {
        {"no M element", "<F>a</F><I>X</I>", ZorErr::kXmlNotFound},
        {"no message id", routing("<F>a</F>"), ZorErr::kXmlNotFound},
        {"message id too long", routing("<I>" + std::string(1024, 'i') + "</I>"), ZorErr::kXmlTooLong},
        {"subject not Base64", routing("<S>not base64!</S><I>X</I>"), ZorErr::kBase64},
    };
    // Every failure must return its code and leave the output pointer null, which header turns
    // into "<null>".
    for (const HeaderFailure& c : cases) {
        std::string text;
        EXPECT_EQ(header(c.xml, 0, text), c.code) << c.name;
        EXPECT_EQ(text, "<null>") << c.name;
    }
    char* out = nullptr;
    EXPECT_EQ(getHeaderMimeFromRoutXML(nullptr, &out, 0), ZorErr::kNullInput);
    EXPECT_EQ(getHeaderMimeFromRoutXML("<M></M>", nullptr, 0), ZorErr::kNullBuffer);
}

// Each process draws its own boundaries: a fresh process gives no boundary
// another fresh process (the sender's, say) gave.
TEST(MimeSeparator, FreshProcessesDrawDifferentBoundaries) {
    std::vector<std::string> drawn;
    for (int child = 0; child < 2; ++child) {
        // runInChild runs the lambda in a child process; bytes written to output become run.out,
        // and the exit status is 0 only when the draw succeeds and all 35 characters are written.
        const testsupport::ProgramRun run = testsupport::runInChild([](int output) {
            char boundary[36] = {0};
            return GetMimeSeparator(boundary) == ZorErr::kOk && write(output, boundary, 35) == 35 ? 0 : 1;
        });
        ASSERT_EQ(run.exitStatus, 0) << run.how();
        drawn.push_back(run.out);
    }
    EXPECT_EQ(drawn[0].size(), 35u);
    EXPECT_NE(drawn[0], drawn[1]);
}

TEST(MimeSeparator, ThirtyFiveCapitalLetters) {
    // 36 bytes hold the 35 letters and the zero byte after them.
    char boundary[36];
    char other[36];
    ASSERT_EQ(GetMimeSeparator(boundary), ZorErr::kOk);
    ASSERT_EQ(GetMimeSeparator(other), ZorErr::kOk);
    EXPECT_EQ(std::string(boundary).size(), 35u);
    for (char c : std::string(boundary)) EXPECT_TRUE(c >= 'A' && c <= 'Z');
    EXPECT_STRNE(boundary, other);
    // A null buffer is refused with kNullInput instead of being written to.
    EXPECT_EQ(GetMimeSeparator(nullptr), ZorErr::kNullInput);
}

}  // namespace
