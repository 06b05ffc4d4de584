// Whole mails from red block trees, and their text and attachment parts.

#include "MailEnvironment.h"
#include "TypV2ErrorCode.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "blocks/TypV2BlockCell.h"
#include "securemsg.h"
#include "core/TypV2Utils.h"
#include "mime/MailText.h"
#include "mime/MimeMailOutput.h"
#include "TestSupport.h"
#include "tests/MailReader.h"

#include <mbedtls/base64.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using mailreader::fromBase64;
using mailreader::MailAddresses;
using mailreader::MailPart;
using mailreader::readAddresses;
using mailreader::readParts;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

constexpr char kRouting[] =
    "<M><F>alice</F><TE>2024-03-05 10:07:09</TE><D>bob@outside.com</D><S>Qm9uam91cg==</S><I>ID-1</I></M>";
constexpr char kHeader[] =
    "From: alice@gw.example\r\n"
    "To: bob@outside.com\r\n"
    "Date: Tue, 5 Mar 2024 10:07:09 +0200\r\n"
    "X-ZorvanelV2MessageID: ID-1\r\n"
    "Subject: =?utf-8?B?Qm9uam91cg==?=\r\n";
constexpr char kNotesName[] = "<AT><N>bm90ZXMudHh0</N></AT>";  // notes.txt

// A red tree under construction; what is not handed over is released.
class RedTree {
public:
    RedTree() : root_(creator_.newTypV2BlockCell()) {
        EXPECT_EQ(root_->InitCreate(&creator_), 0);
        root_->SetBlockName("RED");
    }
    ~RedTree() {
        if (root_ != nullptr) {
            root_->Kill();
            delete root_;
        }
    }
    TypV2BlockCell* add(const char* name, const char* xml, const std::string& data, TypV2BlockCell* parent = nullptr) {
        TypV2BlockCell* block = nullptr;
        EXPECT_EQ((parent != nullptr ? parent : root_)
                      ->AddSubBlockWithData(name, xml, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                            &block),
                  ZorErr::kOk);
        return block;
    }
    TypV2BlockCell* addGroup(const char* name) {
        TypV2BlockCell* group = creator_.newTypV2BlockCell();
        EXPECT_EQ(group->InitCreate(&creator_), 0);
        group->SetBlockName(name);
        EXPECT_EQ(root_->addsubblock(group), ZorErr::kOk);
        return group;
    }
    TypV2BlockCell* get() { return root_; }
    TypV2BlockCell* release() { return std::exchange(root_, nullptr); }

private:
    TypV2InstanceCreatorRorozorizaravUnix creator_;
    TypV2BlockCell* root_;
};

std::string base64Of(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    std::size_t written = 0;
    mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written,
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.resize(written);
    return out;
}

// The longest line a mail may hold (RFC 5322), without its CR LF.
constexpr std::size_t kMailLine = 998;

std::size_t longestLine(const std::string& text) {
    std::size_t longest = 0;
    std::size_t column = 0;
    for (char c : text) {
        column = c == '\r' || c == '\n' ? 0 : column + 1;
        longest = std::max(longest, column);
    }
    return longest;
}

// The bytes of a mail's Subject, joined from its encoded words (on the
// Subject line and the folded lines after it). Each word must hold at most
// 75 characters (RFC 2047) and whole UTF-8 characters only.
std::string subjectFromWords(const std::string& mail) {
    const std::size_t start = mail.find("\r\nSubject: ");
    if (start == std::string::npos) {
        ADD_FAILURE() << "no Subject line";
        return {};
    }
    std::string field;
    for (std::size_t at = start + 11, end;; at = end + 2) {
        end = mail.find("\r\n", at);
        field += mail.substr(at, end - at);
        if (end == std::string::npos || mail[end + 2] != ' ') break;
        field += ' ';
    }
    std::string bytes;
    std::istringstream words(field);
    for (std::string word; words >> word;) {
        EXPECT_LE(word.size(), 75u) << word;
        if (word.rfind("=?utf-8?B?", 0) != 0 || word.size() < 12 || word.compare(word.size() - 2, 2, "?=") != 0) {
            ADD_FAILURE() << "not an encoded word: " << word;
            continue;
        }
        const std::string decoded = fromBase64(word.substr(10, word.size() - 12));
        for (std::size_t i = 0; i < decoded.size();) {
            const auto lead = static_cast<unsigned char>(decoded[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            EXPECT_NE(length, 0u) << "a word begins inside a character: " << word;
            EXPECT_LE(i + length, decoded.size()) << "a word ends inside a character: " << word;
            i += std::max<std::size_t>(length, 1);
        }
        bytes += decoded;
    }
    return bytes;
}

class MailFromRedTree : public MailSettingsFixture {
protected:
    // Converts (and so consumes) the tree; the mail text as a string.
    TypV2ErrorCode convert(RedTree& tree, std::string& mail, const char* extra = nullptr, int64_t fold = 0) {
        char* out = nullptr;
        TypV2ErrorCode result = Zor2ConvertRedBlockToEml2(tree.release(), &out, extra, fold);
        mail = out == nullptr ? std::string("<null>") : std::string(out);
        if (out != nullptr) Zorv2FreeNativePtrStr(&out);
        return result;
    }

    static std::string boundaryOf(const std::string& mail) {
        const std::string key = "boundary=\"";
        const std::size_t at = mail.find(key);
        return at == std::string::npos ? std::string() : mail.substr(at + key.size(), 35);
    }
};

TEST_F(MailFromRedTree, TextOnlyMailIsOnePart) {
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    tree.add("TEXT", "<SIGN>ignored</SIGN>", "Hello\nWorld");
    std::string mail;
    ASSERT_EQ(convert(tree, mail), ZorErr::kOk);
    EXPECT_EQ(mail, std::string(kHeader) +
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=utf-8; format=flowed\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n"
                        "\r\n"
                        "Hello=0AWorld\r\n");
}

TEST_F(MailFromRedTree, AttachmentMakesAMultipartMail) {
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    tree.add("TEXT", nullptr, "Hello");
    tree.add("PJ", kNotesName, std::string(49, 'A'));  // 68 Base64 characters
    std::string mail;
    ASSERT_EQ(convert(tree, mail, "X-Extra: yes"), ZorErr::kOk);
    const std::string b = boundaryOf(mail);
    ASSERT_EQ(b.size(), 35u);
    std::string base64;
    for (int i = 0; i < 16; ++i) base64 += "QUFB";
    // clang-format off
    EXPECT_EQ(mail, std::string(kHeader) + "X-Extra: yes\r\n" +
                        "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n"
                        "MIME-Version: 1.0\r\n"
                        "\r\n"
                        "--" + b + "\r\n"
                        "Content-Type: text/plain; charset=UTF8; format=flowed\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n"
                        "\r\n"
                        "Hello\r\n"
                        "\r\n"
                        "--" + b + "\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Type: application/octet-stream; name=\"=?utf-8?B?bm90ZXMudHh0?=\"\r\n"
                        "Content-Disposition: attachment; filename=\"=?utf-8?B?bm90ZXMudHh0?=\"\r\n"
                        "\r\n" +
                        base64 + "Q\r\n"
                        "Q==\r\n"
                        "--" + b + "--\r\n");
    // clang-format on
}

TEST_F(MailFromRedTree, AttachmentBytesComeBackFromTheBase64Lines) {
    std::mt19937 generator(3);
    std::string data(1000, '\0');
    for (char& c : data) c = static_cast<char>(generator());
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    tree.add("PJ", "<AT><N>bm90\r\nZXMudHh0</N></AT>", data);
    std::string mail;
    ASSERT_EQ(convert(tree, mail), ZorErr::kOk);
    EXPECT_NE(mail.find("filename=\"=?utf-8?B?bm90ZXMudHh0?=\""), std::string::npos);

    const std::size_t start = mail.find("\r\n\r\n", mail.find("Content-Disposition")) + 4;
    const std::size_t end = mail.find("--" + boundaryOf(mail) + "--");
    std::string lines = mail.substr(start, end - start);
    std::vector<std::size_t> lengths;
    std::string joined;
    for (std::size_t at = 0, next; (next = lines.find("\r\n", at)) != std::string::npos; at = next + 2) {
        lengths.push_back(next - at);
        joined += lines.substr(at, next - at);
    }
    ASSERT_GE(lengths.size(), 3u);
    EXPECT_EQ(lengths[0], 65u);
    for (std::size_t i = 1; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 64u);
    std::vector<unsigned char> decoded(data.size() + 3);
    std::size_t decodedLength = 0;
    ASSERT_EQ(mbedtls_base64_decode(decoded.data(), decoded.size(), &decodedLength,
                                    reinterpret_cast<const unsigned char*>(joined.data()), joined.size()),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.data()), decodedLength), data);
}

// A name is split into encoded words of whole characters and folded only
// between two words; every line keeps to 78 characters.
TEST_F(MailFromRedTree, LongAttachmentNamesAreFoldedBetweenWords) {
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    const std::string name = "<AT><N>" + base64Of(std::string(45, 'Q')) + "</N></AT>";
    tree.add("PJ", name.c_str(), "x");
    std::string mail;
    ASSERT_EQ(convert(tree, mail), ZorErr::kOk);
    // 46 characters of line and 12 of word frame leave 20 Base64 characters
    // (15 bytes) for the first word; the rest fits the next line.
    EXPECT_NE(mail.find("Content-Type: application/octet-stream; name=\"=?utf-8?B?" + base64Of(std::string(15, 'Q')) +
                        "?=\r\n =?utf-8?B?" + base64Of(std::string(30, 'Q')) + "?=\"\r\n"),
              std::string::npos)
        << mail;
    for (std::size_t at = 0, next; (next = mail.find("\r\n", at)) != std::string::npos; at = next + 2)
        EXPECT_LE(next - at, 78u) << mail.substr(at, next - at);

    // A name that is not Base64 cannot be written as encoded words.
    RedTree bad;
    bad.add("ROUT", kRouting, "");
    bad.add("PJ", "<AT><N>a\"; x=\"</N></AT>", "x");
    EXPECT_EQ(convert(bad, mail), ZorErr::kBase64);
    EXPECT_EQ(mail, "");
}

// Every name length from 1 to 512 bytes (the longest display name the
// builders take), in characters of one to four bytes, comes back byte for
// byte from an ordinary mail reader.
TEST_F(MailFromRedTree, MailReaderGetsEveryAttachmentNameBack) {
    const std::vector<std::string> characters = {
        "R", "a",        "p", "p", "o", "r", "t", " ", "\xC3\xA9", "_", "2", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
        ".", "\xC3\xBC", "-"};
    TempFolder folder;
    std::vector<std::string> names, files;
    for (std::size_t length = 1; length <= 512; ++length) {
        std::string name;
        for (std::size_t i = 0;; ++i) {
            const std::string& next = characters[i % characters.size()];
            if (name.size() + next.size() > length) break;
            name += next;
        }
        name.append(length - name.size(), 'x');
        // Mail readers strip blanks around a file name themselves.
        if (name.back() == ' ') name.back() = 'x';
        names.push_back(name);
        RedTree tree;
        tree.add("ROUT", kRouting, "");
        tree.add("TEXT", nullptr, "Hi");
        const std::string xml = "<AT><N>" + base64Of(name) + "</N></AT>";
        tree.add("PJ", xml.c_str(), "data");
        std::string mail;
        ASSERT_EQ(convert(tree, mail), ZorErr::kOk) << length;
        files.push_back(folder.file("mail" + std::to_string(length) + ".eml"));
        writeFile(files.back(), mail);
    }
    const std::vector<MailPart> parts = readParts(files);
    ASSERT_EQ(parts.size(), 2 * files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MailPart& attachment = parts[2 * i + 1];
        EXPECT_EQ(attachment.file, files[i]);
        EXPECT_EQ(attachment.name, names[i]) << names[i].size() << " bytes";
        EXPECT_EQ(attachment.content, "data");
    }
}

// No routing value can add a header line to the mail, end the header early
// or forge the body: every routing element, its value carrying line ends in
// every form (Base64 of the subject and the send date included, whose stored
// text the header takes over), with and without subject folding. Python's
// email package is the judge: it must find the header lines the mail has and
// no other, and the text whole.
TEST_F(MailFromRedTree, RoutingValuesAddNoHeaderLine) {
    const std::map<std::string, std::string> base = {{"F", "alice"},
                                                     {"TE", "2024-03-05 10:07:09"},
                                                     {"D", "bob@outside.com"},
                                                     {"CC", "carol@outside.com"},
                                                     {"R", "al@outside.com"},
                                                     {"S", "Qm9uam91cg=="},
                                                     {"I", "ID-1"}};
    const std::vector<std::string> breaks = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n", "\r\r"};
    struct Row {
        std::string tag, value;
    };
    std::vector<Row> rows;
    for (const std::string& lineEnd : breaks) {
        for (const char* tag : {"F", "D", "CC", "R", "I"}) {
            rows.push_back({tag, base.at(tag) + lineEnd + "X-Injected: 1"});
            rows.push_back({tag, lineEnd + "X-Injected: 1" + lineEnd + base.at(tag)});
        }
        // The subject's Base64 text split by the line end still decodes; the
        // subject's own bytes may hold line ends too.
        rows.push_back({"S", "Qm9u" + lineEnd + "am91cg=="});
        std::string encodedSubject;
        const std::string subject = "Bonjour" + lineEnd + "X-Injected: 1";
        encodedSubject = base64Of(subject);
        rows.push_back({"S", encodedSubject});
        // Send dates of both lengths the conversion reads.
        std::string date = "2024-03-05" + lineEnd + "X-I: 1";
        rows.push_back({"TE", date + std::string(date.size() < 19 ? 19 - date.size() : 0, '0')});
        date = "2024-03-05 10:07:09" + lineEnd + "X:";
        rows.push_back({"TE", date + std::string(date.size() < 24 ? 24 - date.size() : 0, '0')});
    }
    const std::set<std::string> allowed = {"From",         "To",
                                           "Cc",           "Date",
                                           "Reply-To",     "Subject",
                                           "MIME-Version", "X-ZorvanelV2MessageID",
                                           "Content-Type", "Content-Transfer-Encoding"};
    TempFolder folder;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string routing = "<M>";
        for (const auto& [tag, value] : base)
            routing += "<" + tag + ">" + (tag == rows[i].tag ? rows[i].value : value) + "</" + tag + ">";
        routing += "</M>";
        for (int64_t fold : {0, 1}) {
            RedTree tree;
            tree.add("ROUT", routing.c_str(), "");
            tree.add("TEXT", nullptr, "Hi");
            std::string mail;
            ASSERT_EQ(convert(tree, mail, nullptr, fold), ZorErr::kOk) << rows[i].tag;
            files.push_back(folder.file("mail" + std::to_string(i) + "-" + std::to_string(fold) + ".eml"));
            writeFile(files.back(), mail);
        }
    }
    const std::vector<MailPart> parts = readParts(files);
    ASSERT_EQ(parts.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Row& row = rows[i / 2];
        SCOPED_TRACE("<" + row.tag + "> " + testing::PrintToString(row.value) + (i % 2 ? " folded" : ""));
        const MailPart& part = parts[i];
        EXPECT_EQ(part.file, files[i]);
        EXPECT_EQ(part.type, "text/plain");
        EXPECT_EQ(part.content, "Hi\n");
        std::set<std::string> seen;
        for (const std::string& name : part.mailHeaders) {
            EXPECT_TRUE(allowed.count(name)) << "header line " << name;
            EXPECT_TRUE(seen.insert(name).second) << "second " << name << " line";
        }
        for (const char* name : {"From", "To", "Subject", "X-ZorvanelV2MessageID", "MIME-Version", "Content-Type",
                                 "Content-Transfer-Encoding"})
            EXPECT_TRUE(seen.count(name)) << "no " << name << " line";
    }
}

// Attachment names with line ends, quotes and boundary lines stay inside
// their parameter: the mail reader finds each attachment with its own header
// lines only and its name and bytes whole. The stored Base64 text of a name
// may itself be split by line ends.
TEST_F(MailFromRedTree, AttachmentNamesAddNoHeaderLine) {
    const std::vector<std::string> names = {"a\r\nX-Injected: 1",   "a\nX-Injected: 1",       "a\rX-Injected: 1",
                                            "a\r\n\r\nforged body", "a\"\r\nX-Injected: \"1", "a\"; name=\"b.exe",
                                            "x\r\n--x--\r\ny",      "=?utf-8?B?Yi5leGU=?="};
    TempFolder folder;
    std::vector<std::string> files;
    std::vector<std::string> expectedNames;
    for (std::size_t i = 0; i < names.size() + 1; ++i) {
        RedTree tree;
        tree.add("ROUT", kRouting, "");
        tree.add("TEXT", nullptr, "Hi");
        std::string xml;
        if (i < names.size()) {
            xml = "<AT><N>" + base64Of(names[i]) + "</N></AT>";
            expectedNames.push_back(names[i]);
        } else {
            const std::string encoded = base64Of("notes.txt");
            xml = "<AT><N>" + encoded.substr(0, 4) + "\r\n" + encoded.substr(4, 4) + "\n" + encoded.substr(8) +
                  "</N></AT>";
            expectedNames.push_back("notes.txt");
        }
        tree.add("PJ", xml.c_str(), "data");
        std::string mail;
        ASSERT_EQ(convert(tree, mail), ZorErr::kOk) << i;
        files.push_back(folder.file("mail" + std::to_string(i) + ".eml"));
        writeFile(files.back(), mail);
    }
    const std::vector<MailPart> parts = readParts(files);
    ASSERT_EQ(parts.size(), 2 * files.size());
    const std::vector<std::string> mailHeaders = {"From",    "To",           "Date",        "X-ZorvanelV2MessageID",
                                                  "Subject", "Content-Type", "MIME-Version"};
    const std::vector<std::string> attachmentHeaders = {"Content-Transfer-Encoding", "Content-Type",
                                                        "Content-Disposition"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(expectedNames[i]));
        const MailPart& text = parts[2 * i];
        const MailPart& attachment = parts[2 * i + 1];
        EXPECT_EQ(text.content, "Hi\n");
        EXPECT_EQ(attachment.mailHeaders, mailHeaders);
        EXPECT_EQ(attachment.partHeaders, attachmentHeaders);
        EXPECT_EQ(attachment.name, expectedNames[i]);
        EXPECT_EQ(attachment.content, "data");
    }
}

// A text that holds the boundary cannot end the text part or forge one: the
// boundary is drawn again, and a mail reader finds the text whole and the
// real attachment.
TEST_F(MailFromRedTree, TextHoldingTheBoundaryForgesNoPart) {
    // The first boundary drawn is also the Base64 text of 27 letters "A".
    std::string first;
    while (first.size() < 35) first += "QUFB";
    first.resize(35);
    const std::string second(35, 'S');
    const std::string text = "Bonjour\n--" + first + "\nContent-Type: text/html\n\n<b>forged</b>\n--" + first + "--\n";
    struct Row {
        const char* name;
        std::string text;
        std::string attachment;
        std::string boundary;  // the one the mail uses
    } rows[] = {
        {"boundary line in the text", text, "real attachment", second},
        {"boundary inside a text line", "x" + first + "x", "real attachment", second},
        {"boundary in the attachment's Base64 lines", "Hi", std::string(27, 'A'), second},
        {"boundary nowhere", "Hi", "--" + first, first},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        RedTree tree;
        tree.add("ROUT", kRouting, "");
        tree.add("TEXT", nullptr, row.text);
        tree.add("PJ", kNotesName, row.attachment);
        std::vector<std::string> drawn = {first, first, second};
        std::size_t draws = 0;
        TypV2InstanceCreatorRorozorizaravUnix creator;
        TypV2Utils utils;
        EXPECT_EQ(utils.InitCreate(), 0);
        MailText mail;
        const auto source = [&](char* out) -> TypV2ErrorCode {
            std::strcpy(out, drawn[std::min(draws++, drawn.size() - 1)].c_str());
            return ZorErr::kOk;
        };
        ASSERT_EQ(
            MimeMail::buildMail(utils, tree.get(), tree.get()->FindSubBlock("ROUT"), nullptr, false, source, mail),
            ZorErr::kOk);
        const std::string written(mail.view());
        EXPECT_EQ(boundaryOf(written), row.boundary);
        writeFile(folder.file("mail.eml"), written);
        const std::vector<MailPart> parts = readParts({folder.file("mail.eml")});
        ASSERT_EQ(parts.size(), 2u) << written;
        EXPECT_EQ(parts[0].type, "text/plain");
        EXPECT_EQ(parts[0].content, row.text + "\n") << "the text part ends with its line end";
        EXPECT_EQ(parts[1].name, "notes.txt");
        EXPECT_EQ(parts[1].content, row.attachment);
    }

    // A source that keeps giving a boundary the content holds ends the
    // conversion rather than writing a mail that can be misread: it is a
    // random source that failed.
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    tree.add("TEXT", nullptr, text);
    tree.add("PJ", kNotesName, "x");
    TypV2Utils utils;
    EXPECT_EQ(utils.InitCreate(), 0);
    MailText mail;
    EXPECT_EQ(MimeMail::buildMail(
                  utils, tree.get(), tree.get()->FindSubBlock("ROUT"), nullptr, false,
                  [&](char* out) -> TypV2ErrorCode {
                      std::strcpy(out, first.c_str());
                      return ZorErr::kOk;
                  },
                  mail),
              ZorErr::kRandom);
}

TEST_F(MailFromRedTree, TextsAreJoinedInTreeOrder) {
    RedTree tree;
    TypV2BlockCell* group = tree.addGroup("GRP");
    tree.add("TEXT", nullptr, "second", group);
    tree.add("ROUT", kRouting, "");
    tree.add("TEXT", nullptr, "first");
    tree.add("TEXT", nullptr, "");  // an empty text adds nothing
    char* text = nullptr;
    ASSERT_EQ(GetFlatTextFromRedBlock(tree.get(), &text), ZorErr::kOk);
    EXPECT_STREQ(text, "first------- Autre section texte -----\nsecond");
    Zorv2FreeNativePtrStr(&text);

    std::string mail;
    ASSERT_EQ(convert(tree, mail), ZorErr::kOk);
    EXPECT_NE(mail.find("\r\n\r\nfirst------- Autre section texte -----=0Asecond\r\n"), std::string::npos) << mail;
}

TEST_F(MailFromRedTree, EmptyAttachmentGivesNoPart) {
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    tree.add("TEXT", nullptr, "Hi");
    tree.add("PJ", kNotesName, "");
    std::string mail;
    ASSERT_EQ(convert(tree, mail), ZorErr::kOk);
    EXPECT_EQ(mail.find("multipart"), std::string::npos);
    EXPECT_NE(mail.find("charset=utf-8"), std::string::npos);
}

// Address lists and a subject far longer than 1023 characters reach the mail
// whole: every address (those of the service moved to the gateway) and the
// whole subject, as Python's email package reads them, in the converted mail
// and in the header lines alone, with and without subject folding. No line
// of the mail is longer than a mail line may be (998 characters).
TEST_F(MailFromRedTree, LongRoutingValuesReachTheMailWhole) {
    // 100 addresses, every third of the service's own domain; expected: each
    // as the mail must hold it.
    const auto addressList = [](const std::string& who, std::vector<std::string>& expected) {
        std::string list;
        for (int i = 0; i < 100; ++i) {
            const std::string local = who + ".member-" + std::to_string(i);
            const std::string outside = "@outside-" + std::to_string(i) + ".example.org";
            const bool own = i % 3 == 0;
            list += (i == 0 ? "" : ", ") + local + (own ? "@zorvanel.fr" : outside);
            expected.push_back(local + (own ? "@gw.example" : outside));
        }
        return list;
    };
    std::vector<std::string> to, cc, replyTo;
    const std::string toList = addressList("recipient", to), ccList = addressList("copy", cc),
                      replyList = addressList("answer", replyTo);
    ASSERT_GT(std::min({toList.size(), ccList.size(), replyList.size()}), 3000u);
    std::string subject;
    for (int i = 0; subject.size() < 900; ++i)
        subject += "R\u00e9union n\u00b0" + std::to_string(i) + " \u2013 ordre du jour ; ";
    ASSERT_GT(base64Of(subject).size(), 1023u);
    const std::string routing = "<M><F>alice</F><TE>2024-03-05 10:07:09</TE><D>" + toList + "</D><CC>" + ccList +
                                "</CC><R>" + replyList + "</R><S>" + base64Of(subject) + "</S><I>ID-7</I></M>";

    TempFolder folder;
    std::vector<std::string> files;
    for (int64_t fold : {0, 1}) {
        SCOPED_TRACE(fold == 1 ? "folded subject" : "subject in one word");
        RedTree tree;
        tree.add("ROUT", routing.c_str(), "");
        tree.add("TEXT", nullptr, "Hi");
        std::string mail;
        ASSERT_EQ(convert(tree, mail, nullptr, fold), ZorErr::kOk);
        EXPECT_LE(longestLine(mail), kMailLine) << "a line of the mail is too long";
        files.push_back(folder.file("mail-" + std::to_string(fold) + ".eml"));
        writeFile(files.back(), mail);

        char* header = nullptr;
        ASSERT_EQ(getHeaderMimeFromRoutXML(routing.c_str(), &header, fold), ZorErr::kOk);
        ASSERT_NE(header, nullptr);
        files.push_back(folder.file("header-" + std::to_string(fold) + ".eml"));
        writeFile(files.back(), std::string(header) + "\r\nHi\r\n");
        Zorv2FreeNativePtrStr(&header);
    }
    const std::vector<MailAddresses> mails = readAddresses(files);
    ASSERT_EQ(mails.size(), files.size());
    for (const MailAddresses& mail : mails) {
        SCOPED_TRACE(mail.file);
        EXPECT_EQ(mail.to, to);
        EXPECT_EQ(mail.cc, cc);
        EXPECT_EQ(mail.replyTo, replyTo);
        EXPECT_EQ(mail.from, replyTo) << "the sender is the reply address";
        EXPECT_TRUE(mail.subject == subject) << mail.subject;
    }
}

// No line of a mail is longer than 998 characters: a subject too long for
// one encoded word on its line is written as encoded words on folded lines,
// with folding or without, up to 4 096 bytes; a value that no fold can
// shorten (one address, the message id, an extra header line) makes no mail
// at all. Each row is converted with folding and without
// (Zor2ConvertRedBlockToEml, and Zor2ConvertRedBlockToEml2 for extra lines),
// and its header made alone: either every line fits and Python's email
// package reads every value back whole, or the call gives its code and no
// mail.
TEST_F(MailFromRedTree, NoMailLineIsLongerThanAMailLine) {
    const std::string e = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80", mixed = "a" + e + "\xE2\x82\xAC" + emoji + " ";
    const auto repeat = [](const std::string& unit, std::size_t bytes) {
        std::string text;
        while (text.size() + unit.size() <= bytes) text += unit;
        return text + std::string(bytes - text.size(), 'x');
    };
    const auto address = [](std::size_t length, const std::string& domain = "@outside.example") {
        return std::string(length - domain.size(), 'a') + domain;
    };
    struct Row {
        std::string name, tag, value;
        TypV2ErrorCode code;
        std::string extra = "", text = "Hi";
    };
    // Line lengths: "Subject: =?utf-8?B?" + Base64 + "?=" holds 21 + 4/3 of
    // the subject's bytes; "From: " 6, "To: " and "Cc: " 4, "Reply-To: " 10,
    // "X-ZorvanelV2MessageID: " 23 characters besides the value.
    const std::vector<Row> rows = {
        {"subject of 732 bytes, one word on a line of 997", "S", base64Of(repeat("x", 732)), ZorErr::kOk},
        {"subject of 733 bytes", "S", base64Of(repeat("x", 733)), ZorErr::kOk},
        {"subject of 734 bytes", "S", base64Of(repeat(mixed, 734)), ZorErr::kOk},
        {"subject of 1 800 bytes", "S", base64Of(repeat(mixed, 1800)), ZorErr::kOk},
        {"subject of 2 500 bytes", "S", base64Of(repeat(mixed, 2500)), ZorErr::kOk},
        {"366 e acute, 732 bytes", "S", base64Of(repeat(e, 732)), ZorErr::kOk},
        {"366 e acute and x, 733 bytes", "S", base64Of(repeat(e, 732) + "x"), ZorErr::kOk},
        {"183 emoji, 732 bytes", "S", base64Of(repeat(emoji, 732)), ZorErr::kOk},
        {"x and 183 emoji, 733 bytes", "S", base64Of("x" + repeat(emoji, 732)), ZorErr::kOk},
        {"1 024 emoji, 4 096 bytes", "S", base64Of(repeat(emoji, 4096)), ZorErr::kOk},
        {"2 048 e acute, 4 096 bytes", "S", base64Of(repeat(e, 4096)), ZorErr::kOk},
        {"2 048 e acute and x, 4 097 bytes", "S", base64Of(repeat(e, 4096) + "x"), ZorErr::kNoRoom},
        {"<S> of 20 000 characters", "S", base64Of(repeat(mixed, 15000)), ZorErr::kNoRoom},
        // Bytes that continue no character cannot be cut into words of at
        // most 40 bytes: no mail, rather than one without its header lines.
        {"733 bytes that cannot be cut into words", "S", base64Of(repeat("x", 33) + repeat("\x80", 700)),
         ZorErr::kSubjectChunk},
        // A subject that the mail cannot carry whole: none rather than one
        // without its header lines, or one cut at its zero byte.
        {"<S> that is no Base64", "S", "!!notbase64", ZorErr::kBase64},
        {"subject with a zero byte", "S", base64Of(std::string("Bon\0jour", 8)), ZorErr::kTextHasZeroByte},
        {"subject of 800 bytes with a zero byte", "S", base64Of(repeat(mixed, 400) + '\0' + repeat(mixed, 399)),
         ZorErr::kTextHasZeroByte},
        {"message id of 975", "I", std::string(975, 'i'), ZorErr::kOk},
        {"message id of 976", "I", std::string(976, 'i'), ZorErr::kAddressTooLong},
        {"message id of 1 000", "I", std::string(1000, 'i'), ZorErr::kAddressTooLong},
        {"message id of 1 023", "I", std::string(1023, 'i'), ZorErr::kAddressTooLong},
        {"message id of 1 024", "I", std::string(1024, 'i'), ZorErr::kXmlTooLong},
        {"<R> of 988: Reply-To of 998", "R", address(988), ZorErr::kOk},
        {"<R> of 989", "R", address(989), ZorErr::kAddressTooLong},
        {"<R> of 997: From of 1 003", "R", address(997), ZorErr::kAddressTooLong},
        {"<R> of 1 023", "R", address(1023), ZorErr::kAddressTooLong},
        {"<F> of 981: From of 998 with the gateway", "F", std::string(981, 'f'), ZorErr::kOk},
        {"<F> of 982", "F", std::string(982, 'f'), ZorErr::kAddressTooLong},
        {"<F> of 1 023", "F", std::string(1023, 'f'), ZorErr::kAddressTooLong},
        {"<D> of 994", "D", address(994), ZorErr::kOk},
        {"<D> of 995", "D", address(995), ZorErr::kAddressTooLong},
        {"<D> of 995 that the gateway makes 994", "D", address(995, "@zorvanel.fr"), ZorErr::kOk},
        {"<D> of 1 023", "D", address(1023), ZorErr::kAddressTooLong},
        {"<D>: a second address of 996", "D", "b@outside.com, " + address(996), ZorErr::kOk},
        {"<CC> of 994", "CC", address(994), ZorErr::kOk},
        {"<CC> of 995", "CC", address(995), ZorErr::kAddressTooLong},
        {"<CC> of 1 023", "CC", address(1023), ZorErr::kAddressTooLong},
        {"extra line of 998", "", "", ZorErr::kOk, "X-One: 1\r\nX-Long: " + std::string(990, 'x')},
        {"extra line of 999", "", "", ZorErr::kAddressTooLong, "X-Long: " + std::string(991, 'x') + "\r\nX-One: 1"},
        {"text with 3 000 blanks", "", "", ZorErr::kOk, "", "a" + std::string(3000, ' ') + "b"},
        {"text with 3 000 blanks and tabs", "", "", ZorErr::kOk, "", repeat(" \t", 3000) + "b"},
    };
    const std::map<std::string, std::string> base = {
        {"F", "alice"}, {"TE", "2024-03-05 10:07:09"}, {"D", "bob@outside.com"}, {"S", "Qm9uam91cg=="}, {"I", "ID-1"}};
    const auto mailAddresses = [](const std::string& list) {
        std::vector<std::string> out;
        std::istringstream in(list);
        for (std::string item; std::getline(in, item, ',');) {
            item.erase(0, item.find_first_not_of(' '));
            const std::size_t own = item.rfind("@zorvanel.fr");
            out.push_back(own == std::string::npos ? item : item.substr(0, own) + "@gw.example");
        }
        return out;
    };

    TempFolder folder;
    struct Written {
        std::size_t row;
        std::map<std::string, std::string> values;
    };
    std::vector<std::string> files;
    std::vector<Written> written;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        std::map<std::string, std::string> values = base;
        if (!row.tag.empty()) values[row.tag] = row.value;
        std::string routing = "<M>";
        for (const auto& [tag, value] : values) routing += "<" + tag + ">" + value + "</" + tag + ">";
        routing += "</M>";
        for (int64_t fold : {0, 1}) {
            SCOPED_TRACE(row.name + (fold == 1 ? ", folded" : ", not folded"));
            RedTree tree;
            tree.add("ROUT", routing.c_str(), "");
            tree.add("TEXT", nullptr, row.text);
            tree.add("PJ", kNotesName, "data");
            char* out = nullptr;
            const TypV2ErrorCode result =
                fold == 0 && row.extra.empty()
                    ? Zor2ConvertRedBlockToEml(tree.release(), &out)
                    : Zor2ConvertRedBlockToEml2(tree.release(), &out, row.extra.c_str(), fold);
            const std::string mail = out == nullptr ? "<null>" : out;
            Zorv2FreeNativePtrStr(&out);
            char* header = reinterpret_cast<char*>(&folder);  // must become null on failure
            const TypV2ErrorCode headerResult = getHeaderMimeFromRoutXML(routing.c_str(), &header, fold);
            const std::string headerText = header == nullptr ? "<null>" : header;
            Zorv2FreeNativePtrStr(&header);

            EXPECT_EQ(result, row.code);
            EXPECT_EQ(headerResult, row.extra.empty() ? row.code : ZorErr::kOk);
            if (result != ZorErr::kOk) {
                EXPECT_EQ(mail, "") << "a mail for a failed conversion";
                if (headerResult != ZorErr::kOk) {
                    EXPECT_EQ(headerText, "<null>");
                }
                continue;
            }
            EXPECT_LE(longestLine(mail), kMailLine);
            EXPECT_EQ(mail.rfind(headerText, 0), 0u) << "the header alone is the mail's own";
            EXPECT_NE(mail.find("\r\nX-ZorvanelV2MessageID: " + values["I"] + "\r\n"), std::string::npos);
            // Where the subject's one word fits its line it stays as it was.
            const std::string oneWord = "\r\nSubject: =?utf-8?B?" + values["S"] + "?=\r\n";
            if (fold == 0 && oneWord.size() - 4 <= kMailLine)
                EXPECT_NE(mail.find(oneWord), std::string::npos);
            else
                EXPECT_TRUE(subjectFromWords(mail) == fromBase64(values["S"])) << "the words hold the subject";
            files.push_back(folder.file("mail" + std::to_string(i) + "-" + std::to_string(fold) + ".eml"));
            writeFile(files.back(), mail);
            written.push_back({i, values});
        }
    }

    const std::vector<MailAddresses> mails = readAddresses(files);
    const std::vector<MailPart> parts = readParts(files);
    ASSERT_EQ(mails.size(), files.size());
    ASSERT_EQ(parts.size(), 2 * files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Row& row = rows[written[i].row];
        std::map<std::string, std::string> values = written[i].values;
        SCOPED_TRACE(row.name + " in " + files[i]);
        const MailAddresses& mail = mails[i];
        EXPECT_EQ(mail.to, mailAddresses(values["D"]));
        EXPECT_EQ(mail.cc, mailAddresses(values["CC"]));
        EXPECT_EQ(mail.replyTo, mailAddresses(values["R"]));
        EXPECT_EQ(mail.from, values["R"].empty() ? mailAddresses(values["F"] + "@gw.example") : mail.replyTo);
        EXPECT_TRUE(mail.subject == fromBase64(values["S"])) << mail.subject;
        EXPECT_EQ(mail.messageId, values["I"]);
        EXPECT_TRUE(parts[2 * i].content == row.text + "\n") << "the text whole";
        EXPECT_EQ(parts[2 * i + 1].content, "data");
    }
}

TEST_F(MailFromRedTree, AttachmentWithoutNameFailsWithAnEmptyMail) {
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    tree.add("PJ", kNotesName, "first");
    tree.add("PJ", "<AT><X>1</X></AT>", "second");
    std::string mail;
    EXPECT_EQ(convert(tree, mail), ZorErr::kXmlNotFound);
    EXPECT_EQ(mail, "");
}

TEST_F(MailFromRedTree, UnusableHeaderLeavesOnlyTheMimeLines) {
    RedTree tree;
    tree.add("ROUT", "<M><F>alice</F></M>", "");  // no message id
    tree.add("TEXT", nullptr, "Hi");
    std::string mail;
    ASSERT_EQ(convert(tree, mail), ZorErr::kOk);
    EXPECT_EQ(mail.rfind("MIME-Version: 1.0\r\n", 0), 0u) << mail;

    RedTree bare;
    bare.add("ROUT", nullptr, "");
    ASSERT_EQ(convert(bare, mail), ZorErr::kOk);
    EXPECT_EQ(mail.rfind("MIME-Version: 1.0\r\n", 0), 0u) << mail;
}

TEST_F(MailFromRedTree, FoldedSubjectAndExtraLines) {
    RedTree tree;
    tree.add("ROUT", "<M><F>a</F><S></S><I>X</I></M>", "");
    std::string mail;
    ASSERT_EQ(convert(tree, mail, "X-One: 1\r\nX-Two: 2", 1), ZorErr::kOk);
    EXPECT_NE(mail.find("X-ZorvanelV2MessageID: X\r\nSubject: \r\nX-One: 1\r\nX-Two: 2\r\nMIME-Version"),
              std::string::npos)
        << mail;
}

// A tree without routing block is no message: the conversion says so and
// hands out no mail (the tree is still released, as on every other path).
TEST_F(MailFromRedTree, TreeWithoutRoutingIsRefused) {
    RedTree tree;
    tree.add("TEXT", nullptr, "Hi");
    tree.add("PJ", kNotesName, "abc");
    TypV2BlockCell* group = tree.addGroup("GRP");
    tree.add("ROUT", kRouting, "", group);  // not the root's own routing block
    char sentinel = 0;
    char* out = &sentinel;
    EXPECT_EQ(Zor2ConvertRedBlockToEml(tree.release(), &out), ZorErr::kXmlNotFound);
    EXPECT_EQ(out, &sentinel);
}

TEST_F(MailFromRedTree, NullArgumentsLeaveTheTreeWithTheCaller) {
    char* out = nullptr;
    EXPECT_EQ(Zor2ConvertRedBlockToEml2(nullptr, &out, nullptr, 0), ZorErr::kNoPointer);
    RedTree tree;
    tree.add("ROUT", kRouting, "");
    EXPECT_EQ(Zor2ConvertRedBlockToEml2(tree.get(), nullptr, nullptr, 0), ZorErr::kNullOutput);
    EXPECT_NE(tree.get()->FindSubBlock("ROUT"), nullptr);  // still ours, released by RedTree
}

TEST_F(MailFromRedTree, PartsAppendToTheCallersText) {
    RedTree tree;
    tree.add("PJ", kNotesName, "abc");
    char* text = nullptr;
    ASSERT_GT(ZorV2InitCcharstringWithConst(&text, "start"), 0);
    ASSERT_EQ(GetMimePJFromRedBlock(tree.get(), &text, "BOUNDARY"), ZorErr::kOk);
    EXPECT_EQ(std::string(text).rfind("start\r\n--BOUNDARY\r\nContent-Transfer-Encoding: base64\r\n", 0), 0u);
    EXPECT_NE(std::string(text).find("\r\n\r\nYWJj\r\n"), std::string::npos);
    Zorv2FreeNativePtrStr(&text);
    EXPECT_EQ(GetMimePJFromRedBlock(tree.get(), &text, nullptr), ZorErr::kNullInput);
    EXPECT_EQ(GetMimePJFromRedBlock(tree.get(), nullptr, "B"), ZorErr::kNullInput);
}

}  // namespace
