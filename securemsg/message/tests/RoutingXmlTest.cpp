// Routing XML in its three forms, message ids and the message object's
// set-up.

#include "TypV2ErrorCode.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "keys/TypKeyUtils.h"
#include "message/TypV2CryptoInterface.h"
#include "otp/TypZorvanelV2.h"

#include <gtest/gtest.h>
#include <mbedtls/sha1.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>

namespace {

// Tests for building routing XML through the message object in three forms and for its message ids
// and InitCreate limits. The three forms are red (mode 0), grey (mode 1) and ready, where the
// caller passes the recipient element. keyYear reads the Zorvanel key year, which the expected XML
// uses in <C> whenever a row passes an empty year. The Routing fixture initialises one message
// object per test and kills it afterwards, while the MessageObject tests build their own. Every
// XML string received from the object is released with std::free.
std::string keyYear() {
    TypV2InstanceCreator creator;
    TypKeyUtils keyUtils;
    EXPECT_EQ(keyUtils.InitCreate(&creator), 0);
    char year[8] = {0};
    keyUtils.GetYearZorvanelKey(year);
    return year;
}

class Routing : public ::testing::Test {
protected:
    // A fatal ASSERT in SetUp skips the test body when InitCreate fails, and TearDown's Kill still
    // runs.
    void SetUp() override { ASSERT_EQ(message.InitCreate(&creator, "/keys/", "/sign/"), 0); }
    void TearDown() override { message.Kill(); }

    TypV2InstanceCreatorUnix creator;
    TypV2CryptoInterface message;
};

// Any member may be null or empty, and the rows use this to show which recipients count.
struct Recipients {
    const char* to;
    const char* cc;
    const char* bcc;
};

TEST_F(Routing, Forms) {
    struct Row {
        const char* name;
        Recipients recipients;
        const char* replyTo;
        const char* subject;
        const char* ready;
        const char* extra;
        const char* year;
        std::int64_t mode;
        std::string expected;
    };
    // Read once, so every row with an empty year field can expect this value after "bob." in <C>.
    // The row giving "299" expects that text verbatim instead.
    const std::string y = keyYear();
    // clang-format off
    const Row rows[] = {
        {"red form", {"a@x.fr", "b@y.fr", "c@z.fr"}, nullptr, "Salut", nullptr, nullptr, "", 0,
         "<M><C>bob." + y + "</C><F>sam</F><R>sam</R><I>ID</I><TE>2026-03-05 10:00:00</TE>"
         "<D>a@x.fr</D><CC>b@y.fr</CC><S>U2FsdXQ=</S></M>"},
        {"grey form lists every recipient", {"a@x.fr", "b@y.fr", "c@z.fr"}, nullptr, "Salut", nullptr, nullptr, "",
         1,
         "<M><C>bob." + y + "</C><F>sam</F><R>sam</R><I>ID</I><TE>2026-03-05 10:00:00</TE>"
         "<D>a@x.fr,b@y.fr,c@z.fr</D><S>U2FsdXQ=</S></M>"},
        {"red form, to empty", {"", "b@y.fr", nullptr}, "", "", nullptr, nullptr, "299", 0,
         "<M><C>bob.299</C><F>sam</F><R></R><I>ID</I><TE>2026-03-05 10:00:00</TE><D></D><CC>b@y.fr</CC><S></S></M>"},
        {"grey form, to empty", {"", "b@y.fr", "c@z.fr"}, "r@w.fr", nullptr, nullptr, nullptr, "", 1,
         "<M><C>bob." + y + "</C><F>sam</F><R>r@w.fr</R><I>ID</I><TE>2026-03-05 10:00:00</TE>"
         "<D>b@y.fr,c@z.fr</D><S></S></M>"},
        {"bcc only", {nullptr, nullptr, "c@z.fr"}, nullptr, "S", nullptr, nullptr, "", 0,
         "<M><C>bob." + y + "</C><F>sam</F><R>sam</R><I>ID</I><TE>2026-03-05 10:00:00</TE>"
         "<D></D><CC></CC><S>Uw==</S></M>"},
        {"ready form", {"a@x.fr", nullptr, nullptr}, nullptr, "S", "<D>list</D>", nullptr, "", 0,
         "<M><C>bob." + y + "</C><R>sam</R><I>ID</I><TE>2026-03-05 10:00:00</TE><D>list</D><S>Uw==</S></M>"},
        {"empty extra XML counts as a recipient", {nullptr, nullptr, nullptr}, nullptr, "S", nullptr, "", "", 1,
         "<M><C>bob." + y + "</C><F>sam</F><R>sam</R><I>ID</I><TE>2026-03-05 10:00:00</TE><D></D><S>Uw==</S></M>"
         "<XS></XS>"},
        {"extra XML", {"a", nullptr, nullptr}, nullptr, "S", nullptr, "<Q>1</Q>", "", 0,
         "<M><C>bob." + y + "</C><F>sam</F><R>sam</R><I>ID</I><TE>2026-03-05 10:00:00</TE><D>a</D><CC></CC>"
         "<S>Uw==</S></M><XS><Q>1</Q></XS>"},
    };
    // clang-format on
    for (const Row& row : rows) {
        // Labels any failure with the row's name, since all rows share one loop.
        SCOPED_TRACE(row.name);
        char* xml = nullptr;
        // "bob" goes into <C> with the year and "sam" into <F>. The time string fills <TE> and
        // "ID" fills <I>. Mode 0 puts to in <D> and cc in <CC> and leaves bcc out, while mode 1
        // joins every non-empty recipient with commas into <D> and drops <CC>. A null replyTo
        // falls back to the sender in <R>, but "" leaves <R> empty.
        ASSERT_EQ(message.Low_GetBasicServiceXML(&xml, "bob", "sam", row.recipients.to, row.recipients.cc,
                                                 row.recipients.bcc, row.replyTo, row.subject, "2026-03-05 10:00:00",
                                                 "ID", row.mode, row.ready, row.extra, row.year),
                  0);
        // A null or empty subject gives an empty <S>. A ready string replaces <D> and drops <F>
        // and <CC>. Any non-null extra, even "", is appended after </M> inside <XS>.
        EXPECT_EQ(std::string(xml), row.expected);
        // The caller owns the returned buffer and releases it with std::free.
        std::free(xml);
    }
}

// Empty strings are not recipients, and a ready <D> list on its own is not enough either.
TEST_F(Routing, NoRecipient) {
    // Starts non-null so the check below shows that the failing call writes nullptr into the
    // output.
    char* xml = reinterpret_cast<char*>(1);
    for (std::int64_t mode : {0, 1}) {
        EXPECT_EQ(message.Low_GetBasicServiceXML(&xml, "bob", "sam", nullptr, "", nullptr, nullptr, "S", "d", "ID",
                                                 mode, "<D>ready</D>", nullptr, ""),
                  ZorErr::kNoRecipient);
        EXPECT_EQ(xml, nullptr);
    }
    // GetServiceXMLRoutage gives the same error when to, cc and bcc are all empty.
    EXPECT_EQ(message.GetServiceXMLRoutage(&xml, "bob", "sam", "", "", "", nullptr, "S", "d", nullptr, nullptr, ""),
              ZorErr::kNoRecipient);
}

// GetBasicServiceXML embeds the last id made rather than making one. GetServiceXMLRoutage makes a
// new id, and a later grey call carries it.
TEST_F(Routing, RedAndGreyShareTheMessageId) {
    char* grey = nullptr;
    ASSERT_EQ(message.GetBasicServiceXML(&grey, "bob", "sam", "a", nullptr, nullptr, nullptr, "S", "d", nullptr, ""),
              0);
    EXPECT_NE(std::string(grey).find("<I></I>"), std::string::npos) << "no message id before the first one";
    std::free(grey);

    // The session number is placed in brackets inside the id, which is why the regex below expects
    // 4242.
    message.SetSessionID(4242);
    char* red = nullptr;
    ASSERT_EQ(message.GetServiceXMLRoutage(&red, "bob", "sam", "a", nullptr, nullptr, nullptr, "S", "d", nullptr,
                                           nullptr, ""),
              0);
    // This grey call adds a cc and still carries the id made by the red call above.
    ASSERT_EQ(message.GetBasicServiceXML(&grey, "bob", "sam", "a", nullptr, "c", nullptr, "S", "d", nullptr, ""), 0);
    char id[TypV2CryptoInterface::kMessageIdSize] = {0};
    message.GetLastMessageID(id);
    // Base form: "M" sender "[" session "]." day-of-year "." second-of-day "." random.
    EXPECT_TRUE(std::regex_match(id, std::regex(R"(Msam\[4242\]\.\d{1,3}\.\d{1,5}\.\d+)"))) << id;
    const std::string tag = std::string("<I>") + id + "</I>";
    EXPECT_NE(std::string(red).find(tag), std::string::npos);
    EXPECT_NE(std::string(grey).find(tag), std::string::npos);
    std::free(red);
    std::free(grey);
}

// An object made by the Unix creator builds ids from 40 uppercase hex digits of a SHA-1 digest, a
// dash and a number, not from the M-prefixed base form.
TEST_F(Routing, DigestFormOfTheUnixMessageObject) {
    // The test owns this object, so it calls Kill and then delete at the end.
    TypV2CryptoInterface* unixMessage = creator.newTypV2CryptoInterface();
    ASSERT_EQ(unixMessage->InitCreate(&creator, nullptr, nullptr), 0);
    char id[TypV2CryptoInterface::kMessageIdSize] = {0};
    // Reading the clock before and after the call keeps the second used inside the range even if
    // the clock ticks during the call.
    const std::time_t before = std::time(nullptr);
    unixMessage->GetIDMessage(id, "a", "", nullptr, "", "");
    const std::time_t after = std::time(nullptr);
    std::cmatch match;
    ASSERT_TRUE(std::regex_match(id, match, std::regex(R"(([0-9A-F]{40})-(\d+))"))) << id;
    // The hashed bytes are the sender directly followed by the seconds.
    bool found = false;
    // For example, with before=1000 and after=1001 the loop hashes "a1000" and then "a1001" until
    // one matches group 1.
    for (std::time_t s = before; s <= after && !found; ++s) {
        const std::string stream = "a" + std::to_string(s);
        unsigned char digest[20];
        mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), digest);
        char hex[41];
        // Each pass writes two hex digits and a NUL that the next pass overwrites, which leaves 40
        // digits and a final NUL.
        for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
        found = match[1] == hex;
    }
    EXPECT_TRUE(found);
    unixMessage->Kill();
    delete unixMessage;
}

// Message objects set up and used in the same second, as a host building
// many messages does, give distinct base message ids of the usual shape.
TEST(MessageObject, IdsBuiltInOneSecondDiffer) {
    TypV2InstanceCreator creator;
    std::set<std::string> ids;
    // Upper bounds on the digit counts: session up to 10, then 3, 5 and 10 for the later fields.
    const std::regex shape(R"(Msam\[\d{1,10}\]\.\d{1,3}\.\d{1,5}\.\d{1,10})");
    // The objects are built back to back, so they usually share a second and only the random part
    // can keep their ids apart.
    for (int i = 0; i < 100; ++i) {
        TypV2CryptoInterface message;
        ASSERT_EQ(message.InitCreate(&creator, "", ""), 0);
        char* routing = nullptr;
        ASSERT_EQ(message.GetServiceXMLRoutage(&routing, "bob", "sam", "a", nullptr, nullptr, nullptr, "S", "d",
                                               nullptr, nullptr, ""),
                  0);
        std::free(routing);
        char id[TypV2CryptoInterface::kMessageIdSize] = {0};
        // The id is read after GetServiceXMLRoutage, which is the call that makes it.
        message.GetLastMessageID(id);
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        ids.insert(id);
        message.Kill();
    }
    // The set drops duplicates, so a size of 100 means no id repeated.
    EXPECT_EQ(ids.size(), 100u);
}

// The library leaves its host's standard generator alone.
TEST(MessageObject, HostGeneratorIsNotReseeded) {
    // Records the first two values of the seeded sequence, reseeds, and draws only the first one
    // before the library calls.
    std::srand(12345);
    const int expected[2] = {std::rand(), std::rand()};
    std::srand(12345);
    const int first = std::rand();
    TypV2InstanceCreator creator;
    TypV2CryptoInterface message;
    ASSERT_EQ(message.InitCreate(&creator, "", ""), 0);
    char id[TypV2CryptoInterface::kMessageIdSize] = {0};
    // Both id creation and TypZorvanelV2's InitCreate run between the two draws.
    message.GetIDMessage(id, "sam", nullptr, nullptr, nullptr, nullptr);
    TypZorvanelV2 cipher;
    EXPECT_EQ(cipher.InitCreate(&creator, "bob", "", ""), 0);
    cipher.Kill();
    message.Kill();
    EXPECT_EQ(first, expected[0]);
    // Had either call reseeded or drawn from rand, this draw would not be the sequence's second
    // value.
    EXPECT_EQ(std::rand(), expected[1]);
}

TEST(MessageObject, SetUp) {
    TypV2InstanceCreator creator;
    TypV2CryptoInterface message;
    // A null creator fails with kXmlNotFound.
    EXPECT_EQ(message.InitCreate(nullptr, "", ""), ZorErr::kXmlNotFound);
    // 2048 characters is the longest accepted path, and one more is refused.
    const std::string longest(2048, 'f'), tooLong(2049, 'f');
    EXPECT_EQ(message.InitCreate(&creator, longest.c_str(), longest.c_str()), 0);
    // Kill after a successful InitCreate lets the same object be initialised again.
    message.Kill();
    // The length limit applies to each path on its own.
    EXPECT_EQ(message.InitCreate(&creator, tooLong.c_str(), ""), ZorErr::kXmlTooLong);
    EXPECT_EQ(message.InitCreate(&creator, "", tooLong.c_str()), ZorErr::kXmlTooLong);
    // After the failed InitCreate calls, no creator is held.
    EXPECT_EQ(message.GetV2InstanceCreator(), nullptr);
    // Fixed values: GetTailleMaxPJ returns 500000000 and GetTailleMaxDest returns 100.
    EXPECT_EQ(message.GetTailleMaxPJ(), 500000000u);
    EXPECT_EQ(message.GetTailleMaxDest(), 100);
    message.Kill();
}

}  // namespace
