// Callers whose objects come from an instance creator stop at an object
// whose set-up fails: they give its code and go no further, nothing is
// written and nothing is handed out.

#include "blocks/TypV2BlockCell.h"
#include "core/TypV2AES.h"
#include "factory/TypV2InstanceCreatorUnix.h"
#include "core/TypV2Utils.h"
#include "keyfile/TypV2AESInstallKeys.h"
#include "message/PlainMessageCalls.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::fileExists;
using testsupport::TempFolder;

constexpr TypV2ErrorCode kRefused = ZorErr::kNoFileAccess;  // a code none of these paths gives otherwise

// Each Refusing class overrides only InitCreate and gives kRefused without doing any set-up, so a
// caller that went on would work on an object that was never set up.
class RefusingUtils : public TypV2Utils {
public:
    TypV2ErrorCode InitCreate() override { return kRefused; }
};

class RefusingBlock : public TypV2BlockCell {
public:
    TypV2ErrorCode InitCreate(TypV2InstanceCreator*) override { return kRefused; }
};

class RefusingAes : public TypV2AES {
public:
    TypV2ErrorCode InitCreate(TypV2InstanceCreator*) override { return kRefused; }
};

// The plain functions' creator, whose next few objects of a kind refuse
// their set-up; later ones are the usual objects.
class RefusingCreator : public TypV2InstanceCreatorRorozorizaravUnix {
public:
    // Each counter is decremented on every call, refused or not, so a value of 1 refuses the next
    // object of that kind and every later one is the usual object once the counter has gone below
    // 1.
    int utilsToRefuse = 0;
    int blocksToRefuse = 0;
    int aesToRefuse = 0;
    TypV2Utils* newTypV2Utils() override {
        return utilsToRefuse-- > 0 ? new RefusingUtils : TypV2InstanceCreatorRorozorizaravUnix::newTypV2Utils();
    }
    TypV2BlockCell* newTypV2BlockCell() override {
        return blocksToRefuse-- > 0 ? new RefusingBlock : TypV2InstanceCreatorRorozorizaravUnix::newTypV2BlockCell();
    }
    TypV2AES* newTypV2AES() override {
        return aesToRefuse-- > 0 ? new RefusingAes : TypV2InstanceCreatorRorozorizaravUnix::newTypV2AES();
    }
};

// 64 hex characters; only set-up failures are under test, so the key's value plays no part.
const std::string kHexKey(64, 'A');

TEST(SetUpFailure, KeyFileCipherStopsBeforeWriting) {
    TempFolder dir("setup");
    // The source exists and has content, so that the refusal, not a missing input, is what stops
    // the call.
    testsupport::writeFile(dir.file("source"), std::string(64, 'k'));
    RefusingCreator creator;
    TypV2AESInstallKeys installer;
    // All counters are still 0 here, so the installer's own set-up succeeds and only the later
    // calls meet refusals.
    ASSERT_EQ(installer.InitCreate(&creator), ZorErr::kOk);

    // Set just before each call, since the counter counts objects made: 1 refuses only the first
    // AES object that call asks for.
    creator.aesToRefuse = 1;
    EXPECT_EQ(installer.Chiffrerfichier2(dir.file("source").c_str(), dir.file("encrypted").c_str(), kHexKey.c_str(), 0),
              kRefused);
    // Not even an empty output file may be left behind.
    EXPECT_FALSE(fileExists(dir.file("encrypted")));

    creator.aesToRefuse = 1;
    EXPECT_EQ(
        installer.DeChiffrerfichier3(dir.file("source").c_str(), dir.file("decrypted").c_str(), kHexKey.c_str(), 0, 0),
        kRefused);
    EXPECT_FALSE(fileExists(dir.file("decrypted")));

    // The hex key's toolbox is checked as well.
    creator.utilsToRefuse = 1;
    // The AES counter is now below 1, so in this call only the toolbox refuses.
    EXPECT_EQ(installer.Chiffrerfichier2(dir.file("source").c_str(), dir.file("encrypted").c_str(), kHexKey.c_str(), 0),
              kRefused);
    EXPECT_FALSE(fileExists(dir.file("encrypted")));
}

TEST(SetUpFailure, XmlValueReaderGivesNoValue) {
    RefusingCreator creator;
    creator.utilsToRefuse = 1;
    // Pre-filled so that any write on the refused path, even an empty string, shows up.
    char out[16] = "untouched";
    // Arguments are occurrence 1, the output, start 0 and maximum 15, the same order as
    // ExtractSmallValueFromXMLLight in the toolbox tests.
    EXPECT_EQ(plainmessage::extractSmallValue(creator, "<A>value</A>", "A", 1, out, 0, 15), kRefused);
    EXPECT_STREQ(out, "untouched");
}

TEST(SetUpFailure, GreyBlockFileIsNotRead) {
    TempFolder dir("setup");
    // The content is no grey block, so if the call read it despite the refusal it would give some
    // other code, not kRefused.
    testsupport::writeFile(dir.file("grey"), "not a grey block");
    RefusingCreator creator;
    creator.utilsToRefuse = 1;
    TypV2BlockCell* red = reinterpret_cast<TypV2BlockCell*>(&creator);  // anything but null
    EXPECT_EQ(
        plainmessage::decryptGreyFile(creator, dir.file("grey").c_str(), dir.folder().c_str(), kHexKey.c_str(), &red),
        kRefused);
    // The out pointer must be set to null on refusal; starting it non-null is what makes that
    // visible.
    EXPECT_EQ(red, nullptr);
}

TEST(SetUpFailure, GreyBlockInMemoryGivesNoText) {
    TempFolder dir("setup");
    const std::string grey = "not a grey block";
    const auto* bytes = reinterpret_cast<const unsigned char*>(grey.data());
    const auto length = static_cast<int64_t>(grey.size());
    // Each case names which kind of object refuses and whether the verbose path is taken, since
    // the two paths ask for different objects.
    struct Case {
        const char* name;
        bool verbose;
        int utilsToRefuse;
        int blocksToRefuse;
    } const cases[] = {
        {"toolbox", false, 1, 0},
        {"toolbox, verbose", true, 1, 0},
        {"block of the verbose routing", true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh creator per case, so counters left by one case cannot reach the next.
        RefusingCreator creator;
        creator.utilsToRefuse = c.utilsToRefuse;
        creator.blocksToRefuse = c.blocksToRefuse;
        char* text = nullptr;
        EXPECT_EQ(
            plainmessage::decryptGreyInMemory(creator, c.verbose, bytes, length, dir.folder().c_str(), "pass", &text),
            kRefused);
        // No text is handed out on refusal, so the pointer stays null and there is nothing for the
        // caller to free.
        EXPECT_EQ(text, nullptr);
    }
}

}  // namespace
