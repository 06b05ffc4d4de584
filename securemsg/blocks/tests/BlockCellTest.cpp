// Block trees and the flat block format: layout, round trips, the reader's
// error table and hostile flat data.

#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "core/TypV2InstanceCreator.h"
#include "blocks/TypV1SimpleStruc.h"

#include <gtest/gtest.h>
#include <mbedtls/sha512.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

using Block = BlockTree;

// One creator serves every test. The NoBlocks test shows that blocks made inside
// AddSubBlockWithData and LoadFlatData come from the creator handed to InitCreate, so trees built
// here take their sub-blocks from this object.
TypV2InstanceCreator creator;

// The new block is wrapped in BlockTree, so Kill and delete run when the test ends, even when an
// ASSERT returns early. EXPECT is used because gtest's ASSERT macros work only in functions that
// return void.
Block newBlock() {
    Block block(creator.newTypV2BlockCell());
    EXPECT_EQ(block->InitCreate(&creator), 0);
    return block;
}

// The pointer aliases the string's own storage, so the string must outlive every call that reads
// through it.
const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The red block of a message: ROUT with routing XML, TEXT with text and sign
// block, PJ with attachment XML and bytes.
Block redTree() {
    // RED ends up a superblock with three leaves in the order added, which the round-trip test
    // checks through GetSubBlock, FindSubBlock and GetNextBlock.
    Block red = newBlock();
    red->SetBlockName("RED");
    const std::string text = "Bonjour\nle monde";
    // The explicit length keeps the embedded zero bytes; building from a C string would stop at
    // the first zero and leave two bytes.
    const std::string attachment("PK\x03\x04\x00\x01", 6);
    EXPECT_EQ(red->AddSubBlockWithData("ROUT", "<M><C>bob.226</C></M>", nullptr, 0, nullptr), 0);
    EXPECT_EQ(
        red->AddSubBlockWithData("TEXT", "<SIGN><N>x</N>\n<S>QQ==</S></SIGN>", bytesOf(text), text.size(), nullptr), 0);
    EXPECT_EQ(
        red->AddSubBlockWithData("PJ", "<AT><N>YS50eHQ=</N></AT>", bytesOf(attachment), attachment.size(), nullptr), 0);
    return red;
}

// GetFlatData's buffer belongs to the caller, so it is copied into a vector and freed here. The
// bytes returned include the 64-byte digest trailer.
Bytes flatten(TypV2BlockCell* block) {
    std::uint8_t* flat = nullptr;
    std::uint64_t length = 0;
    EXPECT_EQ(block->GetFlatData(&flat, &length, nullptr), 0);
    Bytes bytes(flat, flat + length);
    std::free(flat);
    return bytes;
}

// Flat form of one block header, as a writer of hostile data would make it.
void putHeader(Bytes& out, std::uint8_t flag, const std::string& name, std::uint64_t xmlLength,
               std::uint64_t lengthField) {
    // Writes exactly 24 bytes in the header's order: format, flag, name length, five name bytes
    // padded with zeros, then two 8-byte lengths. Each length goes most significant byte first,
    // shifting 56 down to 0; an XML length of 10 becomes seven zero bytes and then 0x0A.
    out.push_back(2);
    out.push_back(flag);
    out.push_back(static_cast<std::uint8_t>(name.size()));
    for (std::size_t i = 0; i < 5; ++i) out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(xmlLength >> shift));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(lengthField >> shift));
}

// The trailer is the digest of every byte so far. The last argument 0 selects SHA-512 rather than
// SHA-384, so hand-made data passes the digest check and reaches the structure reader.
void putTrailer(Bytes& flat) {
    std::uint8_t digest[64];
    mbedtls_sha512_ret(flat.data(), flat.size(), digest, 0);
    flat.insert(flat.end(), digest, digest + 64);
}

// Fills flat[at] to flat[at + 7], with the least significant byte at at + 7. The caller must keep
// at + 8 within the vector.
void setBigEndian(Bytes& flat, std::size_t at, std::uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8) flat[at + i] = static_cast<std::uint8_t>(value);
}

// Each row loads into a fresh block that is killed and deleted on return, so one row's tree cannot
// affect the next.
TypV2ErrorCode load(const Bytes& flat) {
    Block block = newBlock();
    return block->LoadFlatData(flat.data(), flat.size());
}

std::string nameOf(TypV2BlockCell* block) {
    // Six bytes hold the five name characters plus a terminating zero, as GetBlockName requires.
    char name[6] = {0};
    EXPECT_EQ(block->GetBlockName(name), 0);
    return name;
}

// Size: a 24-byte header, 10 XML bytes and the 64-byte digest make 98. flat[15] is the last byte
// of the XML length field (8..15), flat[23] the last byte of the data length, and the digest
// covers the 34 bytes in front of it.
TEST(BlockCell, LeafLayout) {
    Block rout = newBlock();
    ASSERT_EQ(rout->SetData("ROUT", "0123456789", nullptr, 0), 0);
    Bytes flat = flatten(rout.get());
    ASSERT_EQ(flat.size(), 24u + 10 + 64);
    const Bytes head = {0x02, 0x00, 0x04, 'R', 'O', 'U', 'T', 0x00};
    EXPECT_EQ(Bytes(flat.begin(), flat.begin() + 8), head);
    EXPECT_EQ(flat[15], 10);  // XML length, big-endian
    EXPECT_EQ(flat[23], 0);   // no data
    EXPECT_EQ(std::string(flat.begin() + 24, flat.begin() + 34), "0123456789");
    std::uint8_t digest[64];
    mbedtls_sha512_ret(flat.data(), 34, digest, 0);
    EXPECT_EQ(0, std::memcmp(digest, flat.data() + 34, 64));
}

// A is 24 + 16 = 40 bytes flat and B is 24 + 36 = 60, so the chain is 100. RED's length field
// holds 100 (0x64 in its lowest byte, zero above), and RED's own header brings GetDataLen to 124.
TEST(BlockCell, SuperblockLengthFieldCoversItsChain) {
    Block red = newBlock();
    red->SetBlockName("RED");
    const std::string data40(40 - 24, 'a');
    const std::string data60(60 - 24, 'b');
    ASSERT_EQ(red->AddSubBlockWithData("A", nullptr, bytesOf(data40), data40.size(), nullptr), 0);
    ASSERT_EQ(red->AddSubBlockWithData("B", nullptr, bytesOf(data60), data60.size(), nullptr), 0);
    EXPECT_EQ(red->GetDataLen(), 124u);
    EXPECT_EQ(red->issuperblock(), 1);
    Bytes flat = flatten(red.get());
    ASSERT_EQ(flat.size(), 124u + 64);
    EXPECT_EQ(flat[1], 1);
    EXPECT_EQ(flat[23], 100);
    EXPECT_EQ(flat[22], 0);
}

TEST(BlockCell, RoundTripKeepsEveryForkAndOrder) {
    Block red = redTree();
    Bytes flat = flatten(red.get());
    Block loaded = newBlock();
    // Flattening the loaded tree again gives byte-equal output, digest included, so loading keeps
    // every name, fork and sibling order.
    ASSERT_EQ(loaded->LoadFlatData(flat.data(), flat.size()), 0);
    EXPECT_EQ(nameOf(loaded.get()), "RED");
    ASSERT_NE(loaded->GetSubBlock(), nullptr);
    EXPECT_EQ(nameOf(loaded->GetSubBlock()), "ROUT");
    TypV2BlockCell* text = loaded->FindSubBlock("TEXT");
    ASSERT_NE(text, nullptr);
    char* copy = nullptr;
    ASSERT_EQ(text->GetTextFromData(&copy), 0);
    EXPECT_STREQ(copy, "Bonjour\nle monde");
    std::free(copy);
    TypV2BlockCell* pj = loaded->FindSubBlock("PJ");
    ASSERT_NE(pj, nullptr);
    EXPECT_EQ(pj->GetDataForkLen(), 6u);
    EXPECT_EQ(pj->GetNextBlock(), nullptr);
    ASSERT_EQ(pj->GetXMLForkCopy(&copy), 0);
    EXPECT_STREQ(copy, "<AT><N>YS50eHQ=</N></AT>");
    std::free(copy);
    EXPECT_EQ(loaded->FindSubBlock("ROUT")->GetDataForkLen(), 0u);
    EXPECT_EQ(flatten(loaded.get()), flat);

    // CaptureStdout is gtest's internal hook. The PJ line's 54 equals 24 header bytes plus 24 XML
    // bytes plus 6 data bytes.
    testing::internal::CaptureStdout();
    loaded->DisplayBlockInfoFull(0, 2);
    const std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_EQ(listing.rfind("DisplayBlockInfoFull\n*[RED", 0), 0u) << listing;
    EXPECT_NE(listing.find("       [PJ (xmllen =24) (datalen=6)] 54\n"), std::string::npos) << listing;
}

TEST(BlockCell, ForkCopiesOfEmptyForks) {
    Block leaf = newBlock();
    ASSERT_EQ(leaf->SetData("X", "", nullptr, 0), 0);
    // The values 1 and 7 are sentinels. They show that both copy calls overwrite their outputs
    // with null and 0 for empty forks instead of leaving them untouched.
    char* text = reinterpret_cast<char*>(1);
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
    std::uint64_t length = 7;
    EXPECT_EQ(leaf->GetXMLForkCopy(&text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(leaf->GetDataForkCopy(&data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(leaf->GetXMLForkCopy(nullptr), ZorErr::kNullText);
    EXPECT_EQ(leaf->GetDataForkCopy(&data, nullptr), ZorErr::kNullText);
}

TEST(BlockCell, NameRules) {
    Block block = newBlock();
    // SetData takes at most four characters, but SetBlockName accepts five, as FIVE5 shows below,
    // and reports six with a different code.
    EXPECT_EQ(block->SetData("ABCD", nullptr, nullptr, 0), 0);
    EXPECT_EQ(block->SetData("ABCDE", nullptr, nullptr, 0), ZorErr::kBlockName);
    EXPECT_EQ(block->SetData(nullptr, nullptr, nullptr, 0), ZorErr::kBlockName);
    EXPECT_EQ(block->SetBlockName("ABCDEF"), ZorErr::kBlockNameLength);
    EXPECT_EQ(block->SetBlockName(nullptr), ZorErr::kNoPointer);
    EXPECT_EQ(block->GetBlockName(nullptr), ZorErr::kNoPointer);

    Block parent = newBlock();
    TypV2BlockCell* child = nullptr;
    ASSERT_EQ(parent->AddSubBlockWithData("A", nullptr, nullptr, 0, &child), 0);
    ASSERT_EQ(child->SetBlockName("FIVE5"), 0);
    EXPECT_EQ(nameOf(child), "FIVE5");
    EXPECT_EQ(parent->FindSubBlock("FIVE5"), child);
    // FindSubBlock compares whole names: FIVE does not match FIVE5.
    EXPECT_EQ(parent->FindSubBlock("FIVE"), nullptr);
    EXPECT_EQ(parent->FindSubBlock(nullptr), nullptr);
    // A five-character name survives the flat format.
    Bytes flat = flatten(parent.get());
    Block loaded = newBlock();
    ASSERT_EQ(loaded->LoadFlatData(flat.data(), flat.size()), 0);
    EXPECT_NE(loaded->FindSubBlock("FIVE5"), nullptr);
}

TEST(BlockCell, LeafAndSuperblockStayApart) {
    Block leaf = newBlock();
    const std::uint8_t data[3] = {1, 2, 3};
    // After SetData with data, the block is a leaf and refuses sub-blocks. In the other direction,
    // a block that already has sub-blocks refuses a data fork from SetData.
    ASSERT_EQ(leaf->SetData("L", nullptr, data, 3), 0);
    Block other = newBlock();
    EXPECT_EQ(leaf->addsubblock(other.get()), ZorErr::kBlockKind);
    EXPECT_EQ(leaf->addsubblock(nullptr), ZorErr::kNullBlock);
    EXPECT_EQ(leaf->addnextblock(nullptr), ZorErr::kNullBlock);

    Block parent = newBlock();
    ASSERT_EQ(parent->AddSubBlockWithData("C", nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(parent->SetData("P", nullptr, data, 3), ZorErr::kBlockKind);
    // A failed AddSubBlockWithData leaves the chain as it was.
    EXPECT_EQ(parent->AddSubBlockWithData("TOOLONG", nullptr, nullptr, 0, nullptr), ZorErr::kBlockName);
    EXPECT_EQ(parent->GetSubBlock()->GetNextBlock(), nullptr);
}

TEST(BlockCell, TopBlockWithSiblingDoesNotFlatten) {
    Block top = newBlock();
    top->SetData("A", nullptr, nullptr, 0);
    // No BlockTree holds the sibling. Once addnextblock links it, top's Kill releases it, as the
    // header says Kill releases following siblings.
    TypV2BlockCell* sibling = creator.newTypV2BlockCell();
    EXPECT_EQ(sibling->InitCreate(&creator), 0);
    sibling->SetData("B", nullptr, nullptr, 0);
    ASSERT_EQ(top->addnextblock(sibling), 0);
    std::uint8_t* flat = reinterpret_cast<std::uint8_t*>(1);
    std::uint64_t length = 9;
    // GetFlatData handles only one top block, so the chain is refused and both outputs are reset.
    // GetFlatDataLen still counts the whole chain: two empty leaves of 24 bytes each make 48.
    EXPECT_EQ(top->GetFlatData(&flat, &length, nullptr), ZorErr::kFlatNoRoom);
    EXPECT_EQ(flat, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(top->GetFlatDataLen(), 48u);
}

TEST(BlockCell, BaseCreatorWithoutBlocksGivesMemoryCode) {
    struct NoBlocks : TypV2InstanceCreator {
        TypV2BlockCell* newTypV2BlockCell() override { return nullptr; }
    } noBlocks;
    // A stack block owned by no BlockTree, so Kill is called by hand at the end and no delete is
    // needed. InitCreate succeeds; only the first block the creator has to make fails, with
    // kMemory.
    TypV2BlockCell block;
    EXPECT_EQ(block.InitCreate(&noBlocks), 0);
    EXPECT_EQ(block.AddSubBlockWithData("A", nullptr, nullptr, 0, nullptr), ZorErr::kMemory);
    Block red = redTree();
    Bytes flat = flatten(red.get());
    EXPECT_EQ(block.LoadFlatData(flat.data(), flat.size()), ZorErr::kMemory);
    block.Kill();
}

// The reader's error table: each row damages valid flat data in one way.
TEST(BlockCell, LoadErrorTable) {
    struct Row {
        const char* name;
        std::function<Bytes()> make;
        TypV2ErrorCode expected;
    };
    const Bytes good = flatten(redTree().get());
    // Builds one header for leaf L, then present bytes of 'x', then a valid trailer. In the wrap
    // row, 5 plus 2^64 - 3 wraps to 2 in 64 bits, which is below the 10 bytes present, and the
    // reader must still report an overrun. In the exact-fit row, 4 + 6 = 10 uses every byte.
    auto leaf = [](std::uint8_t flag, std::uint64_t xml, std::uint64_t field, std::size_t present) {
        Bytes flat;
        putHeader(flat, flag, "L", xml, field);
        flat.insert(flat.end(), present, 'x');
        putTrailer(flat);
        return flat;
    };
    // clang-format off
    const Row rows[] = {
        {"intact", [&] { return good; }, 0},
        {"63 bytes", [] { return Bytes(63, 0); }, ZorErr::kFlatShort},
        {"trailer alone", [] { Bytes b; putTrailer(b); return b; }, ZorErr::kFlatShort},
        {"first byte changed", [&] { Bytes b = good; b[0] ^= 1; return b; }, ZorErr::kFlatDigest},
        {"trailer byte changed", [&] { Bytes b = good; b.back() ^= 0x80; return b; }, ZorErr::kFlatDigest},
        {"one byte cut", [&] { Bytes b = good; b.pop_back(); return b; }, ZorErr::kFlatDigest},
        {"xml one byte longer than present", [&] { return leaf(0, 11, 0, 10); }, ZorErr::kFlatOverrun},
        {"data one byte longer than present", [&] { return leaf(0, 0, 11, 10); }, ZorErr::kFlatOverrun},
        {"xml length near 2^64", [&] { return leaf(0, ~0ull, 2, 10); }, ZorErr::kFlatOverrun},
        {"xml and data wrap around 2^64", [&] { return leaf(0, 5, ~0ull - 2, 10); }, ZorErr::kFlatOverrun},
        {"exact fit", [&] { return leaf(0, 4, 6, 10); }, 0},
        {"data with flag 2", [&] { return leaf(2, 0, 10, 10); }, ZorErr::kFlatBadFlag},
        {"flag 2 without data", [&] { return leaf(2, 10, 0, 10); }, 0},
        {"superblock with empty chain", [&] { return leaf(1, 0, 0, 0); }, ZorErr::kFlatShort},
        {"leaf without forks", [&] { return leaf(0, 0, 0, 0); }, 0},
        {"trailing bytes behind a block",
         [&] { Bytes b; putHeader(b, 0, "L", 0, 0); b.insert(b.end(), 23, 0); putTrailer(b); return b; },
         ZorErr::kFlatShort},
        {"sub-chain longer than its superblock",
         [&] {
             // S declares a 24-byte chain, but L is 24 + 1 = 25 bytes, so the sub-chain runs one
             // byte past its superblock.
             Bytes b;
             putHeader(b, 1, "S", 0, 24);
             putHeader(b, 0, "L", 0, 1);
             b.push_back('x');
             putTrailer(b);
             return b;
         },
         ZorErr::kFlatOverrun},
        {"sub-chain shorter than its superblock",
         [&] {
             // S declares 26 bytes, but L takes 25, leaving one byte, 'y'. That is too short for
             // another header, so the result is kFlatShort rather than an overrun.
             Bytes b;
             putHeader(b, 1, "S", 0, 26);
             putHeader(b, 0, "L", 0, 1);
             b.push_back('x');
             b.push_back('y');
             putTrailer(b);
             return b;
         },
         ZorErr::kFlatShort},
    };
    // clang-format on
    for (const Row& row : rows) {
        // make() runs per row, so each row damages its own copy of good.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(load(row.make()), row.expected);
    }
    Block block = newBlock();
    // A null byte pointer with a nonzero length is reported as kNoPointer.
    EXPECT_EQ(block->LoadFlatData(nullptr, 100), ZorErr::kNoPointer);
}

Bytes nested(int depth) {
    // depth superblocks, one inside the other, around one leaf.
    Bytes flat;
    // Superblock i covers every header inside it: 24 × (depth − i). For depth 2 the outer field is
    // 48, the inner 24 and the leaf 0, making 24 × 3 + 64 bytes in all.
    for (int i = 0; i < depth; ++i) putHeader(flat, 1, "S", 0, 24ull * (depth - i));
    putHeader(flat, 0, "L", 0, 0);
    putTrailer(flat);
    return flat;
}

TEST(BlockCell, NestingDepthIsBounded) {
    // Exactly kMaxDepth nested superblocks still load and one more is refused. With 100000 levels
    // the refusal comes from the depth limit, so the stack is never exhausted.
    EXPECT_EQ(load(nested(TypV2BlockCell::kMaxDepth)), 0);
    EXPECT_EQ(load(nested(TypV2BlockCell::kMaxDepth + 1)), ZorErr::kBlockTooDeep);
    EXPECT_EQ(load(nested(100000)), ZorErr::kBlockTooDeep);
}

TEST(BlockCell, LongChainsLoadAndReleaseWithoutRecursion) {
    // A few hundred thousand siblings, at the top and below a superblock.
    constexpr int kCount = 100000;
    Bytes chain;
    for (int i = 0; i < kCount; ++i) putHeader(chain, 0, "L", 0, 0);
    Bytes flat = chain;
    putTrailer(flat);
    Block top = newBlock();
    ASSERT_EQ(top->LoadFlatData(flat.data(), flat.size()), 0);
    // The chain counts from the top block across all siblings: 24 × 100000 = 2,400,000 bytes.
    EXPECT_EQ(top->GetFlatDataLen(), 24u * kCount);

    Bytes wrapped;
    putHeader(wrapped, 1, "S", 0, chain.size());
    wrapped.insert(wrapped.end(), chain.begin(), chain.end());
    putTrailer(wrapped);
    Block super = newBlock();
    ASSERT_EQ(super->LoadFlatData(wrapped.data(), wrapped.size()), 0);
    // Both 100000-block trees are released by Kill when their Blocks leave scope at the end of the
    // test.
    EXPECT_EQ(flatten(super.get()), wrapped);
}

// Hostile flat data: lengths rewritten, bytes flipped and data cut at random
// places, each with a valid trailer so the structure reader sees it. Nothing
// may be read outside the buffer (the sanitizer build checks that), and what
// loads must flatten back to the very same bytes.
TEST(BlockCell, HostileFlatDataStaysInsideTheBuffer) {
    const Bytes good = flatten(redTree().get());
    // body is the flat form without its trailer. The interesting values sit at the header-size
    // boundaries, at the remaining length, and near 2^32, 2^63 and 2^64, where length sums can
    // overflow.
    const std::size_t body = good.size() - 64;
    std::mt19937_64 random(20260317);
    const std::uint64_t interesting[] = {0,    1,        23,         24,         25,    body - 24,
                                         body, body + 1, 1ull << 32, 1ull << 63, ~0ull, ~0ull - 23};
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        // Each round starts again from the undamaged body.
        Bytes flat(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(body));
        switch (round % 3) {
            case 0: {  // a length field of some block gets an odd value
                // at stays below body − 8, so the 8-byte write fits inside flat. It may land on
                // any offset, not only on a length field.
                std::size_t at = random() % (body - 8);
                setBigEndian(flat, at, interesting[random() % std::size(interesting)]);
                break;
            }
            case 1:  // a few bytes flipped
                // XOR with 1 to 255 always changes the chosen byte, though two flips may hit the
                // same byte.
                for (int i = 0; i < 3; ++i) flat[random() % body] ^= static_cast<std::uint8_t>(1 + random() % 255);
                break;
            default:  // cut short
                // random() % body gives 0 to body − 1, so at least one byte is always cut.
                flat.resize(random() % body);
                break;
        }
        // Copy into an exact-size heap buffer so that any overread is caught.
        putTrailer(flat);
        // A vector may have spare capacity past size(). The exact-size heap copy lets the
        // sanitizer flag any read past the end.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[flat.size()]);
        std::memcpy(exact.get(), flat.data(), flat.size());
        Block block = newBlock();
        TypV2ErrorCode result = block->LoadFlatData(exact.get(), flat.size());
        if (result == 0) {
            ++loaded;
            // Whatever loads must flatten back to identical bytes, trailer included.
            EXPECT_EQ(flatten(block.get()), flat);
        } else {
            EXPECT_LT(result, 0);
        }
    }
    // At least one damaged input must still load, so the round-trip check above is not left
    // unexercised.
    EXPECT_GT(loaded, 0);
}

TEST(BlockCell, ExportAsXmlForHosts) {
    Block red = redTree();
    char text[4096] = {0};
    std::int64_t position = 0;
    // Flag 1 is kExportWithData; the capacity is the whole 4096-byte array.
    ASSERT_EQ(red->ExportBlockAsXML(text, &position, sizeof text, 1), 0);
    // ROUT: XML and an empty DATA; TEXT: DATA only, the Base64 of the text,
    // two carriage returns and its sign block with carriage returns; PJ: XML
    // and the Base64 of its bytes.
    const std::string expected =
        "<RED><DATA></DATA>"
        "<ROUT><XML><M><C>bob.226</C></M></XML><DATA></DATA></ROUT>"
        "<TEXT><DATA>Qm9uam91cgpsZSBtb25kZQ0NPFNJR04+PE4+eDwvTj4NPFM+UVE9PTwvUz48L1NJR04+</DATA></TEXT>"
        "<PJ><XML><AT><N>YS50eHQ=</N></AT></XML><DATA>UEsDBAAB</DATA></PJ>"
        "</RED>";
    EXPECT_EQ(std::string(text), expected);
    // position advances by exactly the characters written, starting from its value on entry.
    EXPECT_EQ(position, static_cast<std::int64_t>(expected.size()));

    // Without flag 1 every XML fork is written (line feeds turned into
    // carriage returns) and the DATA elements stay empty.
    Block plain = redTree();
    position = 0;
    ASSERT_EQ(plain->ExportBlockAsXML(text, &position, sizeof text, 0), 0);
    EXPECT_NE(std::string(text).find("<TEXT><XML><SIGN><N>x</N>\r<S>QQ==</S></SIGN></XML><DATA></DATA></TEXT>"),
              std::string::npos);
}

TEST(BlockCell, ExportIntoTooSmallText) {
    Block red = redTree();
    char text[8] = "unused";
    std::int64_t position = 0;
    // A capacity of 5 cannot hold the export, so nothing is written: position stays 0 and the text
    // keeps its old contents.
    EXPECT_EQ(red->ExportBlockAsXML(text, &position, 5, 1), ZorErr::kNoRoom);
    EXPECT_EQ(position, 0);
    EXPECT_STREQ(text, "unused");
    // A null text or a null position is reported as kNullOutput.
    EXPECT_EQ(red->ExportBlockAsXML(nullptr, &position, 5, 1), ZorErr::kNullOutput);
    EXPECT_EQ(red->ExportBlockAsXML(text, nullptr, 5, 1), ZorErr::kNullOutput);
}

}  // namespace
