// The older-version message structure and its filling from a red block tree.

#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "core/TypV2InstanceCreator.h"
#include "blocks/TypV1SimpleStruc.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstring>
#include <string>

namespace {

class V1Struc : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(structure.initCreate(), 0); }
    void TearDown() override { structure.kill(); }
    TypV1SimpleStruc structure;
};

const std::uint8_t* bytesOf(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

TEST_F(V1Struc, UnnamedAttachmentsShareOneNumberSequence) {
    ASSERT_EQ(structure.addpj(bytesOf("<x/>"), nullptr, 4, TypV1SimpleStruc::kXmlFork), 0);
    ASSERT_EQ(structure.addpj(bytesOf("abc"), "", 3, TypV1SimpleStruc::kData), 0);
    ASSERT_EQ(structure.addpj(bytesOf("abc"), "given.bin", 3, TypV1SimpleStruc::kData), 0);
    EXPECT_STREQ(structure.attachmentNames[0], "NONAME555555.xml");
    EXPECT_STREQ(structure.attachmentNames[1], "NONAME555556.dat");
    EXPECT_STREQ(structure.attachmentNames[2], "given.bin");
    EXPECT_EQ(structure.GetTypePJ(0), 1);
    EXPECT_EQ(structure.GetTypePJ(1), 2);
    EXPECT_EQ(structure.GetTypePJ(3), 0);
    EXPECT_EQ(structure.GetTypePJ(-1), 0);
    EXPECT_EQ(structure.addpj(nullptr, "x", 0, 2), ZorErr::kNoPointer);
    EXPECT_EQ(structure.addtexte(nullptr, 0), ZorErr::kNoPointer);
}

TEST_F(V1Struc, AHundredOfEachThenAFailure) {
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(structure.addtexte(bytesOf("t"), 1), 0);
        ASSERT_EQ(structure.addpj(bytesOf("p"), "p", 1, 2), 0);
    }
    // The 101st is refused, not dropped unseen.
    EXPECT_EQ(structure.addtexte(bytesOf("t"), 1), ZorErr::kV1StructFull);
    EXPECT_EQ(structure.addpj(bytesOf("p"), "p", 1, 2), ZorErr::kV1StructFull);
    EXPECT_EQ(structure.addpj(bytesOf("p"), nullptr, 1, 1), ZorErr::kV1StructFull);
    EXPECT_EQ(structure.textCount, 100);
    EXPECT_EQ(structure.attachmentCount, 100);
    EXPECT_EQ(structure.nextUnnamed, TypV1SimpleStruc::kFirstUnnamed) << "no number used up by a refused item";
    EXPECT_EQ(structure.GetTotalDataSize(), 200u);
    // Texts are held with a zero byte behind them.
    EXPECT_STREQ(reinterpret_cast<const char*>(structure.texts[99]), "t");
}

// A red block with a text and 50 attachments needs 102 attachment slots (the
// routing XML, the text's sign block, and the XML and data of each
// attachment): the export fails instead of losing the last attachment.
TEST_F(V1Struc, ExportOfMoreThanTheStructureHoldsFails) {
    TypV2InstanceCreator creator;
    TypV2BlockCell red;
    EXPECT_EQ(red.InitCreate(&creator), 0);
    red.SetBlockName("RED");
    ASSERT_EQ(red.AddSubBlockWithData("ROUT", "<M></M>", nullptr, 0, nullptr), 0);
    ASSERT_EQ(red.AddSubBlockWithData("TEXT", "<SIGN></SIGN>", bytesOf("Salut"), 5, nullptr), 0);
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(red.AddSubBlockWithData("PJ", "<AT><N>YS5iaW4=</N></AT>", bytesOf("a"), 1, nullptr), 0);
    ASSERT_EQ(red.ExportBlockAsV1Struct(&structure), 0) << "100 slots: all held";
    EXPECT_EQ(structure.attachmentCount, 100);
    EXPECT_STREQ(structure.attachmentNames[99], "a.bin");
    structure.kill();
    structure.initCreate();

    ASSERT_EQ(red.AddSubBlockWithData("PJ", "<AT><N>bGFzdC5iaW4=</N></AT>", bytesOf("z"), 1, nullptr), 0);
    EXPECT_EQ(red.ExportBlockAsV1Struct(&structure), ZorErr::kV1StructFull);
    red.Kill();
}

// Attachment names reach host programs as file names: one that could lead
// out of their folder, hide, or carry control characters is refused.
TEST_F(V1Struc, UnsafeAttachmentNamesAreRefused) {
    struct Row {
        const char* name;
        std::string encoded;  // Base64 of the name's bytes
        TypV2ErrorCode expected;
    } rows[] = {
        {"parent folder", "Li4vLi4vLnByb2ZpbGU=", ZorErr::kBadName},  // ../../.profile
        {"absolute path", "L2V0Yy9wYXNzd2Q=", ZorErr::kBadName},      // /etc/passwd
        {"inner slash", "YS9i", ZorErr::kBadName},                    // a/b
        {"leading dot", "LmJhc2hyYw==", ZorErr::kBadName},            // .bashrc
        {"line feed", "YQpi", ZorErr::kBadName},                      // a LF b
        {"zero byte", "YQBi", ZorErr::kBadName},                      // a NUL b
        {"delete", "YX9i", ZorErr::kBadName},                         // a DEL b
        {"plain name", "cmFwcG9ydC5wZGY=", ZorErr::kOk},              // rapport.pdf
        {"inner dots and blanks", "bGUgci5wLnBkZg==", ZorErr::kOk},   // le r.p.pdf
        {"UTF-8", "w6l0w6kucGRm", ZorErr::kOk},                       // été.pdf
    };
    TypV2InstanceCreator creator;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TypV2BlockCell pj;
        EXPECT_EQ(pj.InitCreate(&creator), 0);
        const std::string xml = "<AT><N>" + row.encoded + "</N></AT>";
        ASSERT_EQ(pj.SetData("PJ", xml.c_str(), bytesOf("q"), 1), 0);
        TypV1SimpleStruc out;
        out.initCreate();
        EXPECT_EQ(pj.ExportBlockAsV1Struct(&out), row.expected);
        // Only the attachment's XML fork went in before the refusal.
        EXPECT_EQ(out.attachmentCount, row.expected == ZorErr::kOk ? 2 : 1);
        out.kill();
        pj.Kill();
    }
}

// Every display name the message builders take (up to 512 bytes, 684 Base64
// characters) reaches the structure as it is, never as a generic name.
TEST_F(V1Struc, EveryNameTheBuildersTakeIsKept) {
    TypV2InstanceCreator creator;
    for (const std::size_t length : {1u, 450u, 511u, 512u}) {
        SCOPED_TRACE(length);
        std::string name;
        while (name.size() + 2 <= length) name += "\xC3\xA9";  // é
        name.append(length - name.size(), 'x');
        std::string encoded(4 * ((name.size() + 2) / 3) + 1, '\0');
        std::size_t written = 0;
        ASSERT_EQ(mbedtls_base64_encode(reinterpret_cast<unsigned char*>(encoded.data()), encoded.size(), &written,
                                        reinterpret_cast<const unsigned char*>(name.data()), name.size()),
                  0);
        encoded.resize(written);
        TypV2BlockCell pj;
        EXPECT_EQ(pj.InitCreate(&creator), 0);
        const std::string xml = "<AT><N>" + encoded + "</N></AT>";
        ASSERT_EQ(pj.SetData("PJ", xml.c_str(), bytesOf("q"), 1), 0);
        TypV1SimpleStruc out;
        out.initCreate();
        EXPECT_EQ(pj.ExportBlockAsV1Struct(&out), ZorErr::kOk);
        ASSERT_EQ(out.attachmentCount, 2);
        EXPECT_EQ(std::string(out.attachmentNames[1]), name);
        out.kill();
        pj.Kill();
    }
}

TEST_F(V1Struc, FilledFromARedBlockTree) {
    TypV2InstanceCreator creator;
    TypV2BlockCell red;
    EXPECT_EQ(red.InitCreate(&creator), 0);
    red.SetBlockName("RED");
    const std::string rout = "<M><C>bob.226</C></M>";
    const std::string sign = "<SIGN><N>x</N></SIGN>";
    const std::string at = "<AT><N>cmFwcG9ydC5wZGY=</N></AT>";
    ASSERT_EQ(red.AddSubBlockWithData("ROUT", rout.c_str(), nullptr, 0, nullptr), 0);
    ASSERT_EQ(red.AddSubBlockWithData("TEXT", sign.c_str(), bytesOf("Salut"), 5, nullptr), 0);
    ASSERT_EQ(red.AddSubBlockWithData("PJ", at.c_str(), bytesOf("%PDF-1"), 6, nullptr), 0);
    ASSERT_EQ(red.AddSubBlockWithData("PJ", "<AT></AT>", bytesOf("zz"), 2, nullptr), 0);
    ASSERT_EQ(red.AddSubBlockWithData("PJ", nullptr, bytesOf("y"), 1, nullptr), 0);

    ASSERT_EQ(red.ExportBlockAsV1Struct(&structure), 0);
    ASSERT_EQ(structure.textCount, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(structure.texts[0]), "Salut");
    ASSERT_EQ(structure.attachmentCount, 7);
    const char* names[] = {"NONAME555555.xml", "NONAME555556.xml", "NONAME555557.xml", "rapport.pdf",
                           "NONAME555558.xml", "inconnu2.data",    "inconnu.data"};
    const int types[] = {1, 1, 1, 2, 1, 2, 2};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(structure.attachmentNames[i], names[i]);
        EXPECT_EQ(structure.GetTypePJ(i), types[i]);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(structure.attachmentData[0])), rout);
    EXPECT_EQ(structure.GetTotalDataSize(),
              rout.size() + sign.size() + 5 + at.size() + 6 + std::strlen("<AT></AT>") + 2 + 1);
    EXPECT_EQ(red.ExportBlockAsV1Struct(nullptr), ZorErr::kNullOutput);

    // An attachment name that is not Base64 ends the export.
    TypV2BlockCell bad;
    EXPECT_EQ(bad.InitCreate(&creator), 0);
    ASSERT_EQ(bad.SetData("PJ", "<N>@@@</N>", bytesOf("q"), 1), 0);
    EXPECT_EQ(bad.ExportBlockAsV1Struct(&structure), ZorErr::kBase64);
    bad.Kill();
    red.Kill();
}

}  // namespace
