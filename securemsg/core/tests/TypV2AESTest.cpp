// The AES wrapper: chunked calls form one CBC chain, one-shot calls leave the
// caller's IV alone.

#include "TypV2ErrorCode.h"
#include "core/TypV2AES.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Deterministic bytes i*7+3, wrapping at 256 (3, 10, 17, ...), so a byte moved or dropped shows as
// a mismatch.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

// A fixed 32-byte key, 0xA0 to 0xBF, used by every test.
const std::array<std::uint8_t, 32> kKey = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
    return k;
}();

TEST(TypV2AES, OneShotRoundTripLeavesIvUnchanged) {
    TypV2AES aes;
    EXPECT_EQ(aes.InitCreate(nullptr), 0);
    auto plain = pattern(64);
    std::uint8_t iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<std::uint8_t>(i);
    std::uint8_t ivBefore[16];
    std::memcpy(ivBefore, iv, 16);
    std::vector<std::uint8_t> cipher(64), back(64);
    // The check right after shows the caller's 16 IV bytes unchanged, which is what lets the same
    // iv go straight to decrypter.
    ASSERT_EQ(aes.crypter(plain.data(), 64, iv, kKey.data(), cipher.data()), 0);
    EXPECT_EQ(std::memcmp(iv, ivBefore, 16), 0);
    // Only rules out a copy of the input; correctness comes from the round trip.
    EXPECT_NE(cipher, plain);
    ASSERT_EQ(aes.decrypter(cipher.data(), 64, iv, kKey.data(), back.data()), 0);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(std::memcmp(iv, ivBefore, 16), 0);
    // In place, as the user key file decrypts its blocks.
    ASSERT_EQ(aes.decrypter(cipher.data(), 64, iv, kKey.data(), cipher.data()), 0);
    EXPECT_EQ(cipher, plain);
    aes.Kill();
}

TEST(TypV2AES, ChunksChainLikeOneCall) {
    // Both values of the flag must keep the chaining property.
    for (std::int64_t camellia : {0, 1}) {
        SCOPED_TRACE(camellia);
        TypV2AES aes;
        auto plain = pattern(1024);
        std::vector<std::uint8_t> whole(1024), pieces(1024);
        // ivA and ivC are the state each chunk call updates; the one-call run and the chunked run
        // each start from their own zeroed pair.
        std::uint8_t ivA[16] = {0}, ivC[16] = {0}, ivA2[16] = {0}, ivC2[16] = {0};
        ASSERT_EQ(aes.crypterchunk2(plain.data(), 1024, ivA, ivC, kKey.data(), whole.data(), camellia), 0);
        // 32 calls of 32 bytes, two blocks each, cover the same 1024 bytes as the single call.
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(
                aes.crypterchunk2(plain.data() + 32 * i, 32, ivA2, ivC2, kKey.data(), pieces.data() + 32 * i, camellia),
                0);
        EXPECT_EQ(whole, pieces);
        // Both pairs end equal, so each call leaves behind exactly the state the next chunk needs.
        EXPECT_EQ(std::memcmp(ivA, ivA2, 16), 0);
        EXPECT_EQ(std::memcmp(ivC, ivC2, 16), 0);

        std::vector<std::uint8_t> back(1024);
        std::uint8_t dA[16] = {0}, dC[16] = {0};
        // Decryption uses 4 chunks of 256, a different split from encryption, showing the result
        // does not depend on where the chunks are cut.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(
                aes.decrypterchunk2(whole.data() + 256 * i, 256, dA, dC, kKey.data(), back.data() + 256 * i, camellia),
                0);
        EXPECT_EQ(back, plain);
    }
}

TEST(TypV2AES, LengthsAndFlag) {
    TypV2AES aes;
    auto plain = pattern(32);
    std::vector<std::uint8_t> out(32, 0x55), other(32);
    std::uint8_t ivA[16] = {0}, ivC[16] = {0};
    // Length 0 with flag 1 succeeds and writes nothing, so out keeps its 0x55 fill.
    EXPECT_EQ(aes.crypterchunk2(plain.data(), 0, ivA, ivC, kKey.data(), out.data(), 1), 0);
    EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0x55));
    // A length that is no multiple of 16 is the library's -34, whichever
    // layer would have refused it, and nothing is written.
    for (const std::int64_t length : {std::int64_t{20}, std::int64_t{-16}}) {
        EXPECT_EQ(aes.crypterchunk2(plain.data(), length, ivA, ivC, kKey.data(), out.data(), 0), ZorErr::kAesLength);
        EXPECT_EQ(aes.decrypterchunk2(plain.data(), length, ivA, ivC, kKey.data(), out.data(), 1), ZorErr::kAesLength);
        EXPECT_EQ(aes.crypter(plain.data(), length, ivA, kKey.data(), out.data()), ZorErr::kAesLength);
        EXPECT_EQ(aes.decrypter(plain.data(), length, ivA, kKey.data(), out.data()), ZorErr::kAesLength);
    }
    // Still all 0x55, so none of the eight refused calls wrote anything.
    EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0x55));

    std::uint8_t a1[16] = {0}, c1[16] = {0}, a2[16] = {0};
    // With flag 2 the two-IV chunk call gives the same bytes as crypterchunk, which takes only the
    // one IV.
    ASSERT_EQ(aes.crypterchunk2(plain.data(), 32, a1, c1, kKey.data(), out.data(), 2), 0);
    ASSERT_EQ(aes.crypterchunk(plain.data(), 32, a2, kKey.data(), other.data()), 0);
    EXPECT_EQ(out, other);
}

}  // namespace
