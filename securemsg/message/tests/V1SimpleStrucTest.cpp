// The older-version message structure and its filling from a red block tree.

#include "TypV2ErrorCode.h"
#include "TypV2InstanceCreator.h"
#include "blocks/TypV2BlockCell.h"
#include "message/TypV1SimpleStruc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Tests for TypV1SimpleStruc, which collects texts and named, typed attachments, and for
// ExportBlockAsV1Struct, which flattens a red TypV2BlockCell tree into it. The fixture calls
// initCreate before each test and kill after it, while block cells are set up with InitCreate and
// ended with Kill. Attachments without a name take NONAME names from one counter shared by XML and
// data types. The export stores each block's header XML as its own attachment ahead of that
// block's data.
class V1Struc : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(structure.initCreate(), 0); }
    void TearDown() override { structure.kill(); }
    TypV1SimpleStruc structure;
};

// Only reinterprets the literal and adds no terminator, so every call passes its length
// separately.
const std::uint8_t* bytesOf(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

TEST_F(V1Struc, UnnamedAttachmentsShareOneNumberSequence) {
    // A null name and an empty name both get a generated name. The counter, at 555555 here, rises
    // across kXmlFork (.xml) and kData (.dat).
    ASSERT_EQ(structure.addpj(bytesOf("<x/>"), nullptr, 4, TypV1SimpleStruc::kXmlFork), 0);
    ASSERT_EQ(structure.addpj(bytesOf("abc"), "", 3, TypV1SimpleStruc::kData), 0);
    ASSERT_EQ(structure.addpj(bytesOf("abc"), "given.bin", 3, TypV1SimpleStruc::kData), 0);
    EXPECT_STREQ(structure.attachmentNames[0], "NONAME555555.xml");
    EXPECT_STREQ(structure.attachmentNames[1], "NONAME555556.dat");
    EXPECT_STREQ(structure.attachmentNames[2], "given.bin");
    // GetTypePJ gives 1 for the kXmlFork entry and 2 for the kData one, and 0 for any index
    // outside 0 to count-1, such as 3 or -1.
    EXPECT_EQ(structure.GetTypePJ(0), 1);
    EXPECT_EQ(structure.GetTypePJ(1), 2);
    EXPECT_EQ(structure.GetTypePJ(3), 0);
    EXPECT_EQ(structure.GetTypePJ(-1), 0);
    // Null data is refused even when the length is zero.
    EXPECT_EQ(structure.addpj(nullptr, "x", 0, 2), ZorErr::kNoPointer);
    EXPECT_EQ(structure.addtexte(nullptr, 0), ZorErr::kNoPointer);
}

TEST_F(V1Struc, HundredOfEachAndNoMore) {
    // On the 101st add of each kind the call still returns 0, but nothing is stored, so both
    // counts stop at 100.
    for (int i = 0; i < 101; ++i) {
        ASSERT_EQ(structure.addtexte(bytesOf("t"), 1), 0);
        ASSERT_EQ(structure.addpj(bytesOf("p"), "p", 1, 2), 0);
    }
    EXPECT_EQ(structure.textCount, 100);
    EXPECT_EQ(structure.attachmentCount, 100);
    // 200 is 100 one-byte texts plus 100 one-byte attachments, and the dropped pair adds nothing.
    EXPECT_EQ(structure.GetTotalDataSize(), 200u);
    // Texts are held with a zero byte behind them.
    EXPECT_STREQ(reinterpret_cast<const char*>(structure.texts[99]), "t");
}

TEST_F(V1Struc, FilledFromARedBlockTree) {
    TypV2InstanceCreator creator;
    TypV2BlockCell red;
    red.InitCreate(&creator);
    red.SetBlockName("RED");
    const std::string rout = "<M><C>bob.226</C></M>";
    const std::string sign = "<SIGN><N>x</N></SIGN>";
    const std::string at = "<AT><N>cmFwcG9ydC5wZGY=</N></AT>";
    // ROUT has header XML and no data, so only its XML becomes attachment 0.
    ASSERT_EQ(red.AddSubBlockWithData("ROUT", rout.c_str(), nullptr, 0, nullptr), 0);
    // The TEXT data becomes the text and its header XML becomes an .xml attachment.
    ASSERT_EQ(red.AddSubBlockWithData("TEXT", sign.c_str(), bytesOf("Salut"), 5, nullptr), 0);
    // The header XML is stored first, then the data under the name decoded from the Base64 in <N>,
    // with type 2.
    ASSERT_EQ(red.AddSubBlockWithData("PJ", at.c_str(), bytesOf("%PDF-1"), 6, nullptr), 0);
    // An <AT> header with no <N> still takes a NONAME number, and its data is named inconnu2.data.
    ASSERT_EQ(red.AddSubBlockWithData("PJ", "<AT></AT>", bytesOf("zz"), 2, nullptr), 0);
    // With no header, only the data is stored, as inconnu.data, and no NONAME number is used.
    ASSERT_EQ(red.AddSubBlockWithData("PJ", nullptr, bytesOf("y"), 1, nullptr), 0);

    ASSERT_EQ(red.ExportBlockAsV1Struct(&structure), 0);
    ASSERT_EQ(structure.textCount, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(structure.texts[0]), "Salut");
    // The seven are the ROUT XML, the TEXT XML, two PJ headers each followed by its data, and the
    // header-less PJ data.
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
    // The sum of every header XML and every data block stored, with ROUT adding only its XML.
    EXPECT_EQ(structure.GetTotalDataSize(),
              rout.size() + sign.size() + 5 + at.size() + 6 + std::strlen("<AT></AT>") + 2 + 1);
    EXPECT_EQ(red.ExportBlockAsV1Struct(nullptr), ZorErr::kNullOutput);

    // An attachment name that is not Base64 ends the export.
    TypV2BlockCell bad;
    bad.InitCreate(&creator);
    // SetData on the root itself, with a <N> that is not Base64, is enough to make the export
    // fail.
    ASSERT_EQ(bad.SetData("PJ", "<N>@@@</N>", bytesOf("q"), 1), 0);
    EXPECT_EQ(bad.ExportBlockAsV1Struct(&structure), ZorErr::kBase64);
    bad.Kill();
    red.Kill();
}

}  // namespace
