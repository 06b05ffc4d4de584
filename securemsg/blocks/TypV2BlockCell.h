#pragma once
// A named block of a message layer and its flat block format.
//
// A block has a name of at most five characters, an optional XML fork (XML
// light text, held without a terminating zero byte) and either a data fork or
// a chain of sub-blocks. A tree is owned by its top block: Kill releases the
// sub-blocks and the following siblings.
//
// Flat form of one block (lengths big-endian):
//   0       format byte (2)
//   1       superblock flag (0 leaf, 1 with sub-blocks)
//   2       name length
//   3..7    name, zero bytes behind it
//   8..15   XML length
//   16..23  leaf: data length; superblock: flat length of its sub-block chain
//   24..    XML fork, then the data (leaf) or the flat sub-block chain
// Flat data (GetFlatData / LoadFlatData) is the flat form of one top block
// followed by the 64-byte SHA-512 digest of everything before it.

#include "TypV2ErrorCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class TypV2InstanceCreator;
class TypV1SimpleStruc;

class TypV2BlockCell {
public:
    static constexpr std::uint8_t kFormat = 2;
    static constexpr std::size_t kNameSize = 5;
    static constexpr std::uint64_t kHeaderSize = 24;
    static constexpr std::uint64_t kDigestSize = 64;
    // Library trees are two levels deep; flat data nested deeper than this is
    // refused, so that reading hostile data cannot exhaust the stack.
    static constexpr int kMaxDepth = 64;
    // ExportBlockAsXML flag: TEXT blocks carry their sign block inside DATA,
    // and DATA elements hold the Base64 of the selected bytes.
    static constexpr std::int64_t kExportWithData = 1;

    TypV2BlockCell() = default;
    virtual ~TypV2BlockCell() = default;
    TypV2BlockCell(const TypV2BlockCell&) = delete;
    TypV2BlockCell& operator=(const TypV2BlockCell&) = delete;

    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator);
    virtual TypV2ErrorCode Kill();
    // Makes this block a leaf named name (0 to 4 characters) with the given
    // forks; xml and data may be null.
    virtual TypV2ErrorCode SetData(const char* name, const char* xml, const std::uint8_t* data, std::uint64_t length);
    virtual TypV2ErrorCode SetBlockName(const char* name);
    // out holds at least 6 bytes.
    virtual TypV2ErrorCode GetBlockName(char* out);
    virtual TypV2BlockCell* FindSubBlock(const char* name);
    virtual TypV2BlockCell* GetNextBlock();
    virtual TypV2BlockCell* GetSubBlock();
    // The flat data of this block and its descendants, with the digest
    // trailer, in a new buffer (malloc) that belongs to the caller; a copy of
    // the 64-byte digest goes to digestOut when it is given.
    virtual TypV2ErrorCode GetFlatData(std::uint8_t** out, std::uint64_t* outLength, std::uint8_t* digestOut);
    // Checks the digest trailer, then reads the tree into this block.
    virtual TypV2ErrorCode LoadFlatData(const std::uint8_t* bytes, std::uint64_t length);
    virtual TypV2ErrorCode GetDataForkCopy(std::uint8_t** out, std::uint64_t* outLength);
    // A new zero-terminated copy of the XML fork, or null when it is empty.
    virtual TypV2ErrorCode GetXMLForkCopy(char** out);
    virtual std::uint8_t* GetDataForkPtr();
    virtual std::uint64_t GetDataForkLen();
    // A new zero-terminated copy of the data fork, or null when it is empty.
    virtual TypV2ErrorCode GetTextFromData(char** out);
    virtual int issuperblock();
    // Flat size of the chain from this block on.
    virtual std::uint64_t GetFlatDataLen();
    // Reads a chain of blocks from bytes[position] up to bytes[end] into this
    // block and new siblings; position moves behind what was read.
    virtual TypV2ErrorCode LoadFromFlatData(const std::uint8_t* bytes, std::uint64_t* position, std::uint64_t end);
    // Flat size of this block with its descendants.
    virtual std::uint64_t GetDataLen();
    // Writes the flat form of this block, its descendants and its following
    // siblings at buffer[position], never past capacity.
    virtual TypV2ErrorCode PushDataInPtr(std::uint8_t* buffer, std::uint64_t* position, std::uint64_t capacity);
    virtual void DisplayBlockInfoFull(int level, int detail);
    virtual void DisplayBlockInfo(int level);
    virtual int displayindent(int level);

    TypV2ErrorCode addsubblock(TypV2BlockCell* block);
    TypV2ErrorCode addnextblock(TypV2BlockCell* block);
    // Makes, fills and appends a leaf sub-block; it goes to out when asked.
    TypV2ErrorCode AddSubBlockWithData(const char* name, const char* xml, const std::uint8_t* data,
                                       std::uint64_t length, TypV2BlockCell** out);
    // Appends the tree from this block on as one XML text at out[position].
    TypV2ErrorCode ExportBlockAsXML(char* out, std::int64_t* position, std::int64_t capacity, std::int64_t flags);
    // Fills the older-version message structure from the tree from this
    // block on.
    TypV2ErrorCode ExportBlockAsV1Struct(TypV1SimpleStruc* structure);

private:
    bool hasName(const char* name, std::size_t length) const;
    void releaseForks();
    void releaseChildren();
    TypV2ErrorCode loadChain(const std::uint8_t* bytes, std::uint64_t* position, std::uint64_t end, int depth);
    TypV2ErrorCode loadOne(const std::uint8_t* bytes, std::uint64_t* position, std::uint64_t end, int depth);
    TypV2ErrorCode exportOne(char* out, std::int64_t* position, std::int64_t capacity, std::int64_t flags);
    TypV2ErrorCode exportOneAsV1(TypV1SimpleStruc* structure);
    void displayOne(int level, int detail);

    TypV2InstanceCreator* creator_ = nullptr;
    TypV2BlockCell* next_ = nullptr;
    TypV2BlockCell* sub_ = nullptr;
    std::uint8_t format_ = kFormat;
    std::uint8_t superblock_ = 0;
    std::uint8_t nameLength_ = 0;
    char name_[kNameSize] = {0};
    std::uint64_t xmlLength_ = 0;
    std::uint64_t dataLength_ = 0;
    std::uint8_t* data_ = nullptr;
    char* xml_ = nullptr;
};

// Owner of a block tree: when it goes away the top block is killed (and with
// it the whole tree) and deleted.
struct TypV2BlockCellDeleter {
    void operator()(TypV2BlockCell* block) const {
        block->Kill();
        delete block;
    }
};
using BlockTree = std::unique_ptr<TypV2BlockCell, TypV2BlockCellDeleter>;
