// makeObject: an object that cannot be had, one whose set-up fails, and one
// that is made, for each kind of owner the library uses.

#include "core/MakeObject.h"

#include "blocks/TypV2BlockCell.h"
#include "core/TypV2AES.h"
#include "core/TypV2Utils.h"
#include "keys/TypV2MasterKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Counts {
    int killed = 0;
    int deleted = 0;
} counts;

constexpr TypV2ErrorCode kRefused = ZorErr::kNoFileAccess;

class CountedUtils : public TypV2Utils {
public:
    explicit CountedUtils(TypV2ErrorCode setUp) : setUp_(setUp) {}
    ~CountedUtils() override { ++counts.deleted; }
    TypV2ErrorCode InitCreate() override { return setUp_; }
    TypV2ErrorCode Kill() override {
        ++counts.killed;
        return TypV2Utils::Kill();
    }

private:
    TypV2ErrorCode setUp_;
};

class RefusingBlock : public TypV2BlockCell {
public:
    ~RefusingBlock() override { ++counts.deleted; }
    TypV2ErrorCode InitCreate(TypV2InstanceCreator*) override { return kRefused; }
};

// Records what its set-up was given.
class RecordingAes : public TypV2AES {
public:
    TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator) override {
        given = creator;
        return TypV2AES::InitCreate(creator);
    }
    TypV2InstanceCreator* given = nullptr;
};

class RecordingMasterKey : public TypV2MasterKey {
public:
    TypV2ErrorCode InitCreate2(TypV2InstanceCreator*, const char* keyFolder, const char* fileName, std::uint64_t mode,
                               const char* yearCode) override {
        given = std::string(keyFolder) + "|" + fileName + "|" + std::to_string(mode) + "|" + yearCode;
        return ZorErr::kOk;
    }
    std::string given;
};

// Hands out what the test asks for: nothing, or objects whose set-up gives
// a chosen result.
class TestCreator : public TypV2InstanceCreator {
public:
    bool giveNothing = false;
    TypV2ErrorCode setUp = ZorErr::kOk;
    TypV2Utils* newTypV2Utils() override { return giveNothing ? nullptr : new CountedUtils(setUp); }
    TypV2BlockCell* newTypV2BlockCell() override { return new RefusingBlock; }
    TypV2AES* newTypV2AES() override { return new RecordingAes; }
    TypV2MasterKey* newTypV2MasterKey() override { return new RecordingMasterKey; }
};

class MakeObject : public ::testing::Test {
protected:
    void SetUp() override { counts = {}; }
    TestCreator creator;
};

TEST_F(MakeObject, NoCreatorOrNoObjectIsAMemoryShortage) {
    LibraryObject<TypV2Utils> owner;
    EXPECT_EQ(makeObject(nullptr, owner), ZorErr::kMemory);
    EXPECT_FALSE(owner);
    creator.giveNothing = true;
    EXPECT_EQ(makeObject(&creator, owner), ZorErr::kMemory);
    EXPECT_FALSE(owner);
    TypV2Utils* member = nullptr;
    EXPECT_EQ(makeObject(&creator, member), ZorErr::kMemory);
    EXPECT_EQ(member, nullptr);
}

// The caller gets the set-up's own code and no object: the half-made one is
// killed and deleted at once.
TEST_F(MakeObject, FailedSetUpGivesItsCodeAndReleasesTheObject) {
    creator.setUp = kRefused;
    LibraryObject<TypV2Utils> owner;
    EXPECT_EQ(makeObject(&creator, owner), kRefused);
    EXPECT_FALSE(owner);
    EXPECT_EQ(counts.killed, 1);
    EXPECT_EQ(counts.deleted, 1);

    TypV2Utils* member = nullptr;
    EXPECT_EQ(makeObject(&creator, member), kRefused);
    EXPECT_EQ(member, nullptr);
    EXPECT_EQ(counts.deleted, 2);

    BlockTree block;
    EXPECT_EQ(makeObject(&creator, block, &creator), kRefused);
    EXPECT_FALSE(block);
    EXPECT_EQ(counts.deleted, 3);
}

TEST_F(MakeObject, MadeObjectIsHeldAndGotItsArguments) {
    LibraryObject<TypV2AES> aes;
    ASSERT_EQ(makeObject(&creator, aes, &creator), ZorErr::kOk);
    ASSERT_TRUE(aes);
    EXPECT_EQ(static_cast<RecordingAes*>(aes.get())->given, &creator);

    LibraryObject<TypV2MasterKey> master;
    ASSERT_EQ(makeObject2(&creator, master, &creator, "/keys/", "Master.224", 1, "224"), ZorErr::kOk);
    EXPECT_EQ(static_cast<RecordingMasterKey*>(master.get())->given, "/keys/|Master.224|1|224");
}

// A member pointer that already held an object lets it go (no leak when a
// set-up runs twice).
TEST_F(MakeObject, MemberOwnerReleasesWhatItHeldBefore) {
    TypV2Utils* member = new CountedUtils(ZorErr::kOk);
    ASSERT_EQ(makeObject(&creator, member), ZorErr::kOk);
    EXPECT_EQ(counts.killed, 1);
    EXPECT_EQ(counts.deleted, 1);
    ASSERT_NE(member, nullptr);
    releaseLibraryObject(member);
    EXPECT_EQ(counts.deleted, 2);
}

}  // namespace
