// The owner of malloc'd bytes: what it wipes, when it frees, and what it
// hands out. The release function is the test's own, so the bytes are
// looked at just before they go back to the heap, never after.

#include "core/OwnedBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// What the release function saw: one entry per block freed.
struct Freed {
    void* block;
    bool allZero;
};
std::vector<Freed> freed;
std::size_t watchedSize = 0;  // bytes of the block to look at

void recordingFree(void* block) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    freed.push_back({block, std::all_of(bytes, bytes + watchedSize, [](unsigned char b) { return b == 0; })});
    std::free(block);
}

template <bool Wipe>
using Watched = OwnedBytes<std::uint8_t, Wipe, &recordingFree>;

std::uint8_t* filledBlock(std::size_t size, int fill = 0xA5) {
    auto* block = static_cast<std::uint8_t*>(std::malloc(size));
    std::memset(block, fill, size);
    return block;
}

class OwnedBytesTest : public ::testing::Test {
protected:
    void SetUp() override {
        freed.clear();
        watchedSize = 0;
    }
};

TEST_F(OwnedBytesTest, WipingVariantClearsTheWholeBlockBeforeItIsFreed) {
    constexpr std::size_t kSize = 4096;
    watchedSize = kSize;
    std::uint8_t* block = filledBlock(kSize);
    { Watched<true> owner(block, kSize); }
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].block, block);
    EXPECT_TRUE(freed[0].allZero);

    // The plain variant frees the bytes as they are.
    block = filledBlock(kSize);
    { Watched<false> owner(block, kSize); }
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_FALSE(freed[1].allZero);
}

TEST_F(OwnedBytesTest, ResetWipesTheOldBlockAndHoldsTheNewOne) {
    watchedSize = 64;
    std::uint8_t* first = filledBlock(64);
    std::uint8_t* second = filledBlock(64);
    Watched<true> owner(first, 64);
    owner.reset(second, 64);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].block, first);
    EXPECT_TRUE(freed[0].allZero);
    EXPECT_EQ(owner.get(), second);
    EXPECT_EQ(owner.size(), 64u);
    owner.reset();
    EXPECT_EQ(freed.size(), 2u);
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.size(), 0u);
}

TEST_F(OwnedBytesTest, TextIsWipedWithItsTerminator) {
    const char text[] = "pass phrase";
    watchedSize = sizeof text;
    char* copy = static_cast<char*>(std::malloc(sizeof text));
    std::memcpy(copy, text, sizeof text);
    {
        OwnedBytes<char, true, &recordingFree> owner;
        owner.resetText(copy);
        EXPECT_EQ(owner.size(), sizeof text);
    }
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_TRUE(freed[0].allZero);
}

// A handed-out block is the caller's: not freed, not wiped, freed once by
// the caller (AddressSanitizer reports a leak or a double free otherwise).
TEST_F(OwnedBytesTest, ReleaseHandsOutWithoutFreeing) {
    std::uint8_t* block = filledBlock(32);
    std::uint8_t* handed = nullptr;
    {
        Watched<true> owner(block, 32);
        handed = owner.release();
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.size(), 0u);
    }
    EXPECT_TRUE(freed.empty());
    ASSERT_EQ(handed, block);
    EXPECT_EQ(handed[31], 0xA5);
    std::free(handed);
}

TEST_F(OwnedBytesTest, MovesPassTheBlockOnAndFreeItOnce) {
    watchedSize = 16;
    std::uint8_t* block = filledBlock(16);
    {
        Watched<true> first(block, 16);
        Watched<true> second(std::move(first));
        EXPECT_FALSE(first);
        Watched<true> third(filledBlock(16), 16);
        third = std::move(second);  // third's own block goes now
        EXPECT_EQ(freed.size(), 1u);
        EXPECT_EQ(third.get(), block);
        Watched<true>& same = third;
        third = std::move(same);
        EXPECT_EQ(third.get(), block);
    }
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[1].block, block);
    EXPECT_TRUE(freed[1].allZero);
}

}  // namespace
