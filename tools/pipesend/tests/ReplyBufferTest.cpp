/*
 * Checks that ReplyBuffer gathers reply pieces until the "\r\n.\r\n" marker and keeps only the
 * text before it. Every piece goes through the same grow-then-append sequence in feed. The tests
 * cover each place the marker can be split across three pieces, the cut of each piece at its first
 * zero byte, a reply left without a marker, the capacity schedule, and the refusal to grow past a
 * limit.
 */
#include <string>

#include <gtest/gtest.h>

#include "ReplyBuffer.h"

using pipesend::ReplyBuffer;

namespace {

// Adds a piece the way the exchange does: grow first, then append.
bool feed(ReplyBuffer& buffer, const std::string& piece) {
    // grow must also succeed when capacityNeededFor returns 0, which happens when the piece
    // already fits.
    EXPECT_TRUE(buffer.grow(buffer.capacityNeededFor(piece.size())));
    return buffer.append(piece.data(), piece.size());
}

}  // namespace

TEST(ReplyBuffer, FindsTheMarkerWhereverThePiecesSplitIt) {
    const std::string stream = std::string("first line\r\nsecond") + "\r\n.\r\n" + "after the marker\r\n.\r\n";
    // Each pair i <= j cuts the stream into three pieces, any of which may be empty.
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        for (std::size_t j = i; j <= stream.size(); ++j) {
            ReplyBuffer buffer;
            bool done = false;
            for (const std::string& piece : {stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)})
                if (!done) done = feed(buffer, piece);
            ASSERT_TRUE(done) << "split at " << i << "," << j;
            ASSERT_EQ(buffer.text(), "first line\r\nsecond") << "split at " << i << "," << j;
        }
    }
}

TEST(ReplyBuffer, KeepsEachPieceOnlyUpToItsFirstZeroByte) {
    ReplyBuffer buffer;
    EXPECT_FALSE(feed(buffer, std::string("ab\0cd", 5)));
    EXPECT_FALSE(feed(buffer, std::string("\r\n.\0\r\n", 6)));  // a zero byte also breaks a marker
    // Kept so far are "ab" and "\r\n."; adding "ef\r\n.\r\n" completes the marker after
    // "ab\r\n.ef", and "tail" after the zero byte is dropped.
    EXPECT_TRUE(feed(buffer, std::string("ef\r\n.\r\n\0tail", 12)));
    EXPECT_EQ(buffer.text(), "ab\r\n.ef");
    // received() counts every byte given, dropped ones included: 5 + 6 + 12 = 23.
    EXPECT_EQ(buffer.received(), 23u);
}

TEST(ReplyBuffer, WithoutMarkerKeepsEverythingAndStaysOpen) {
    ReplyBuffer buffer;
    EXPECT_FALSE(feed(buffer, "\r\n."));
    EXPECT_FALSE(feed(buffer, "\r"));
    EXPECT_FALSE(buffer.complete());
    // "\r\n." followed by "\r" is only the start of a marker, so it stays in the text.
    EXPECT_EQ(buffer.text(), "\r\n.\r");
}

TEST(ReplyBuffer, GrowsInWholeMebibytesOnceTheTotalReachesWhatItProvides) {
    ReplyBuffer buffer;
    ASSERT_TRUE(buffer.grow(buffer.capacityNeededFor(0)));
    EXPECT_EQ(buffer.capacity(), ReplyBuffer::kStep);

    const std::string almost(ReplyBuffer::kStep - 1, 'a');
    EXPECT_EQ(buffer.capacityNeededFor(almost.size()), 0u);
    feed(buffer, almost);
    EXPECT_EQ(buffer.capacity(), ReplyBuffer::kStep);

    // Adding 1 to the kStep - 1 bytes held would reach the capacity exactly, and that already
    // requires the next step.
    EXPECT_EQ(buffer.capacityNeededFor(1), 2 * ReplyBuffer::kStep);
    feed(buffer, "b");
    EXPECT_EQ(buffer.capacity(), 2 * ReplyBuffer::kStep);

    // Further growth at least doubles, so a long reply is copied a bounded number of times.
    feed(buffer, std::string(ReplyBuffer::kStep, 'c'));
    // Holding kStep and needing 2 * kStep, the buffer doubles to 4 * kStep rather than adding a
    // single step.
    EXPECT_EQ(buffer.capacity(), 4 * ReplyBuffer::kStep);
    EXPECT_EQ(buffer.capacityNeededFor(5 * ReplyBuffer::kStep), 8 * ReplyBuffer::kStep);

    EXPECT_TRUE(feed(buffer, "\r\n.\r\n"));
    EXPECT_EQ(buffer.text().size(), 2 * ReplyBuffer::kStep);
    // Index kStep - 2 is the last 'a', kStep - 1 is the 'b', and kStep is the first 'c'.
    EXPECT_EQ(buffer.text().substr(ReplyBuffer::kStep - 2, 3), "abc");
}

TEST(ReplyBuffer, RefusesToGrowPastItsLimitAndKeepsItsText) {
    ReplyBuffer buffer(ReplyBuffer::kStep);
    ASSERT_TRUE(buffer.grow(buffer.capacityNeededFor(0)));
    feed(buffer, "kept");
    // The constructor set the limit to kStep, so a request for a second step fails, leaving the
    // capacity and "kept" unchanged.
    EXPECT_FALSE(buffer.grow(buffer.capacityNeededFor(ReplyBuffer::kStep)));
    EXPECT_EQ(buffer.capacity(), ReplyBuffer::kStep);
    EXPECT_EQ(buffer.text(), "kept");
}
