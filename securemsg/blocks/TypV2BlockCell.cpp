/*
 * Holds one node of a block tree. Each block has a length-counted name, an XML fork, and either a
 * data fork or, as a super block, a chain of sub-blocks; siblings are linked through next
 * pointers. Trees are built with SetData, addsubblock and addnextblock. GetFlatData serializes a
 * tree depth-first into headers plus forks and appends a SHA-512 digest. LoadFlatData checks that
 * digest and every length before it copies bytes back into blocks. The same tree can be written as
 * tagged XML text, poured into a TypV1SimpleStruc or printed. A block owns its forks and every
 * block below and behind it, and Kill wipes and frees all of them.
 */
#include "blocks/TypV2BlockCell.h"

#include "core/Base64.h"
#include "core/ByteOrder.h"
#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "core/MbedTlsResult.h"
#include "core/SecretBuffer.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "blocks/TypV1SimpleStruc.h"
#include "core/LibraryLog.h"
#include "core/StringHelpers.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The "N" value of a PJ block: a display name of up to 512 bytes (the most
// the builders take), as Base64.
constexpr std::size_t kMaxAttachmentName = 512;
// Base64 turns each started group of 3 bytes into 4 characters: (512 + 2) / 3 = 171 groups, so at
// most 684 characters.
constexpr std::size_t kMaxEncodedAttachmentName = 4 * ((kMaxAttachmentName + 2) / 3);

// A new buffer (malloc) holding a copy of length bytes and, when asText, a
// zero byte behind them; null when memory ran out.
void* copyBytes(const void* bytes, std::uint64_t length, bool asText) {
    // Every call in this file passes a non-zero length, so a null result here means memory ran
    // out.
    void* copy = std::malloc(static_cast<std::size_t>(length) + (asText ? 1 : 0));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    if (asText) static_cast<char*>(copy)[length] = '\0';
    return copy;
}

// Fork buffers are released here, with the fork length as the number of bytes to wipe.
void freeWiped(void* buffer, std::uint64_t length) {
    stringhelpers::wipeAndFree(buffer, static_cast<std::int64_t>(length));
}

TypV2ErrorCode appendText(TypV2Utils* utils, char* out, const char* text, std::size_t length, std::int64_t* position,
                          std::int64_t capacity) {
    // position moves forward by what Concatenate appends, and capacity bounds it. Errors come back
    // from Concatenate unchanged.
    return utils->Concatenate(out, text, static_cast<std::int64_t>(length), position, capacity);
}

TypV2ErrorCode appendText(TypV2Utils* utils, char* out, const std::string& text, std::int64_t* position,
                          std::int64_t capacity) {
    return appendText(utils, out, text.data(), text.size(), position, capacity);
}

// Standard Base64 of the bytes, one line, appended to out; the coded copy of
// the block's bytes is wiped.
TypV2ErrorCode appendBase64(TypV2Utils* utils, char* out, const std::uint8_t* bytes, std::size_t length,
                            std::int64_t* position, std::int64_t capacity) {
    std::string encoded;
    TypV2ErrorCode result = base64::encode(bytes, length, encoded);
    if (result == ZorErr::kOk) result = appendText(utils, out, encoded, position, capacity);
    // The coded text is as secret as the data it came from, so it is zeroized even when appending
    // failed.
    mbedtls_platform_zeroize(encoded.data(), encoded.size());
    return result;
}

// The format attribute lets the compiler check the arguments of each display call against its
// printf format.
void display(const char* format, ...) __attribute__((format(printf, 1, 2)));
void display(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

}  // namespace

// This must run before any other call. It sets every field and leaves no buffers, so a later Kill
// has nothing to free. The creator is kept to make sibling blocks, sub-blocks and helper objects.
TypV2ErrorCode TypV2BlockCell::InitCreate(TypV2InstanceCreator* creator) {
    creator_ = creator;
    next_ = nullptr;
    sub_ = nullptr;
    format_ = kFormat;
    superblock_ = 0;
    nameLength_ = 0;
    std::memset(name_, 0, sizeof name_);
    xmlLength_ = 0;
    dataLength_ = 0;
    data_ = nullptr;
    xml_ = nullptr;
    return ZorErr::kOk;
}

// Pointers are set to null after release, so a second call, or a later SetData or loadOne, never
// frees them twice.
void TypV2BlockCell::releaseForks() {
    freeWiped(data_, dataLength_);
    data_ = nullptr;
    freeWiped(xml_, xmlLength_);
    xml_ = nullptr;
}

// Releases every block below and behind this one without recursion: the
// blocks still to release form one list through their next pointers, and a
// block's sub-block chain is put in front of that list before it goes.
void TypV2BlockCell::releaseChildren() {
    TypV2BlockCell* pending = next_;
    // Example: with this block, then next B and the sub chain S1 → S2, the list becomes S1, S2, B.
    // If S1 has sub-block T, taking S1 makes the list T, S2, B.
    if (sub_ != nullptr) {
        TypV2BlockCell* tail = sub_;
        while (tail->next_ != nullptr) tail = tail->next_;
        tail->next_ = pending;
        pending = sub_;
    }
    next_ = nullptr;
    sub_ = nullptr;
    while (pending != nullptr) {
        TypV2BlockCell* block = pending;
        pending = block->next_;
        // next_ and sub_ are cleared before Kill, so its own releaseChildren finds nothing and
        // only the forks are freed. The depth of the tree therefore never adds to the call stack.
        block->next_ = nullptr;
        if (block->sub_ != nullptr) {
            TypV2BlockCell* tail = block->sub_;
            while (tail->next_ != nullptr) tail = tail->next_;
            tail->next_ = pending;
            pending = block->sub_;
            block->sub_ = nullptr;
        }
        block->Kill();
        // Blocks are deleted here, so any block handed to addsubblock or addnextblock must have
        // been made with new.
        delete block;
    }
}

// Forks go first, then everything below and behind. The block itself stays allocated and can be
// set up again.
TypV2ErrorCode TypV2BlockCell::Kill() {
    releaseForks();
    releaseChildren();
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::SetData(const char* name, const char* xml, const std::uint8_t* data,
                                       std::uint64_t length) {
    // A block carries either a data fork or sub-blocks, never both; this guard and the one in
    // addsubblock keep that rule.
    if (sub_ != nullptr) return ZorErr::kBlockKind;
    if (name == nullptr) return ZorErr::kBlockName;
    // A name of kNameSize or more characters is refused here, while SetBlockName accepts one
    // exactly kNameSize long.
    const std::size_t nameLength = strnlen(name, kNameSize);
    if (nameLength >= kNameSize) return ZorErr::kBlockName;
    std::memset(name_, 0, sizeof name_);
    std::memcpy(name_, name, nameLength);
    nameLength_ = static_cast<std::uint8_t>(nameLength);
    // Setting data makes this a plain block again, so it is written with its data length, not a
    // sub-chain length.
    superblock_ = 0;

    // A null xml or data leaves that fork as it was. A non-null one replaces it, and an empty
    // string or a zero length leaves the fork empty.
    if (xml != nullptr) {
        freeWiped(xml_, xmlLength_);
        xml_ = nullptr;
        xmlLength_ = std::strlen(xml);
        if (xmlLength_ != 0) {
            xml_ = static_cast<char*>(copyBytes(xml, xmlLength_, false));
            // On failure the new name is already set and the old fork is gone, so the block is
            // left with that fork empty.
            if (xml_ == nullptr) {
                xmlLength_ = 0;
                return ZorErr::kMemory;
            }
        }
    }
    if (data != nullptr) {
        freeWiped(data_, dataLength_);
        data_ = nullptr;
        dataLength_ = length;
        if (dataLength_ != 0) {
            data_ = static_cast<std::uint8_t*>(copyBytes(data, dataLength_, false));
            if (data_ == nullptr) {
                dataLength_ = 0;
                return ZorErr::kMemory;
            }
        }
    }
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::SetBlockName(const char* name) {
    if (name == nullptr) return ZorErr::kNoPointer;
    // Reading one byte past kNameSize tells a name that fits exactly from an over-long one,
    // without needing a terminator.
    const std::size_t nameLength = strnlen(name, kNameSize + 1);
    if (nameLength > kNameSize) return ZorErr::kBlockNameLength;
    std::memset(name_, 0, sizeof name_);
    std::memcpy(name_, name, nameLength);
    nameLength_ = static_cast<std::uint8_t>(nameLength);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::GetBlockName(char* out) {
    if (out == nullptr) return ZorErr::kNoPointer;
    // out must hold nameLength_ + 1 bytes, at most kNameSize + 1. A length loaded from flat data
    // above kNameSize is refused rather than copied.
    if (nameLength_ > kNameSize) return ZorErr::kBlockNameLength;
    std::memcpy(out, name_, nameLength_);
    out[nameLength_] = '\0';
    return ZorErr::kOk;
}

// A name length read from flat data may exceed the name field: such a block
// matches no name.
bool TypV2BlockCell::hasName(const char* name, std::size_t length) const {
    return nameLength_ == length && length <= kNameSize && std::memcmp(name_, name, length) == 0;
}

TypV2BlockCell* TypV2BlockCell::FindSubBlock(const char* name) {
    if (name == nullptr) return nullptr;
    // An over-long name gets length kNameSize + 1, which hasName never matches. Only direct
    // sub-blocks are searched, and the first match wins.
    const std::size_t length = strnlen(name, kNameSize + 1);
    for (TypV2BlockCell* block = sub_; block != nullptr; block = block->next_)
        if (block->hasName(name, length)) return block;
    return nullptr;
}

TypV2BlockCell* TypV2BlockCell::GetNextBlock() { return next_; }
TypV2BlockCell* TypV2BlockCell::GetSubBlock() { return sub_; }
std::uint8_t* TypV2BlockCell::GetDataForkPtr() { return data_; }
std::uint64_t TypV2BlockCell::GetDataForkLen() { return dataLength_; }
// Only the flag value 1 counts; any other value read from flat data behaves as a plain block.
int TypV2BlockCell::issuperblock() { return superblock_ == 1 ? 1 : 0; }

std::uint64_t TypV2BlockCell::GetDataLen() {
    // Example: a plain block with 10 XML bytes and 20 data bytes takes kHeaderSize + 30. A super
    // block adds the flat length of its whole sub-chain, nesting included.
    std::uint64_t length = kHeaderSize + xmlLength_ + dataLength_;
    if (superblock_ == 1 && sub_ != nullptr) length += sub_->GetFlatDataLen();
    return length;
}

std::uint64_t TypV2BlockCell::GetFlatDataLen() {
    std::uint64_t length = 0;
    // Sums this block and every block behind it, which is exactly what PushDataInPtr writes
    // starting from here.
    for (TypV2BlockCell* block = this; block != nullptr; block = block->next_) length += block->GetDataLen();
    return length;
}

TypV2ErrorCode TypV2BlockCell::GetDataForkCopy(std::uint8_t** out, std::uint64_t* outLength) {
    if (out == nullptr || outLength == nullptr) return ZorErr::kNullText;
    *out = nullptr;
    *outLength = 0;
    // The caller owns the malloc'd copy. An empty fork gives null and length 0 with kOk.
    if (data_ == nullptr || dataLength_ == 0) return ZorErr::kOk;
    *out = static_cast<std::uint8_t*>(copyBytes(data_, dataLength_, false));
    if (*out == nullptr) return ZorErr::kMemory;
    *outLength = dataLength_;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::GetXMLForkCopy(char** out) {
    if (out == nullptr) return ZorErr::kNullText;
    *out = nullptr;
    // The stored fork has no terminator; the copy gets a zero byte behind it so it can be used as
    // a C string.
    if (xml_ == nullptr || xmlLength_ == 0) return ZorErr::kOk;
    *out = static_cast<char*>(copyBytes(xml_, xmlLength_, true));
    return *out == nullptr ? ZorErr::kMemory : ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::GetTextFromData(char** out) {
    if (out == nullptr) return ZorErr::kNullText;
    *out = nullptr;
    // The data may itself contain zero bytes; the appended one only guarantees that the string
    // ends within the copy.
    if (data_ == nullptr || dataLength_ == 0) return ZorErr::kOk;
    *out = static_cast<char*>(copyBytes(data_, dataLength_, true));
    return *out == nullptr ? ZorErr::kMemory : ZorErr::kOk;
}

// The block is linked in, not copied, and Kill deletes it later along with this block. Any blocks
// already behind it come along at the end of the sub-chain.
TypV2ErrorCode TypV2BlockCell::addsubblock(TypV2BlockCell* block) {
    if (block == nullptr) return ZorErr::kNullBlock;
    if (data_ != nullptr) return ZorErr::kBlockKind;
    if (sub_ == nullptr) {
        sub_ = block;
    } else {
        TypV2BlockCell* tail = sub_;
        while (tail->next_ != nullptr) tail = tail->next_;
        tail->next_ = block;
    }
    // This marks a super block, so GetDataLen, PushDataInPtr and the exports follow the sub-chain.
    superblock_ = 1;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::addnextblock(TypV2BlockCell* block) {
    if (block == nullptr) return ZorErr::kNullBlock;
    TypV2BlockCell* tail = this;
    while (tail->next_ != nullptr) tail = tail->next_;
    tail->next_ = block;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::AddSubBlockWithData(const char* name, const char* xml, const std::uint8_t* data,
                                                   std::uint64_t length, TypV2BlockCell** out) {
    if (out != nullptr) *out = nullptr;
    BlockTree block;
    TypV2ErrorCode result = makeObject(creator_, block, creator_);
    if (result == ZorErr::kOk) result = block->SetData(name, xml, data, length);
    if (result == ZorErr::kOk) result = addsubblock(block.get());
    // On any failure before release, the new block is never linked into the tree.
    if (result != ZorErr::kOk) return result;
    TypV2BlockCell* added = block.release();  // the tree holds it now
    if (out != nullptr) *out = added;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::PushDataInPtr(std::uint8_t* buffer, std::uint64_t* position, std::uint64_t capacity) {
    if (buffer == nullptr || position == nullptr) return ZorErr::kNoPointer;
    TypV2ErrorCode result = ZorErr::kOk;
    for (TypV2BlockCell* block = this; block != nullptr && result == ZorErr::kOk; block = block->next_) {
        const std::uint64_t own = kHeaderSize + block->xmlLength_ + block->dataLength_;
        // Only this block's own bytes are checked here; the sub-chain is checked block by block as
        // the recursion writes it. The first test keeps capacity - *position from wrapping below
        // zero.
        if (*position > capacity || capacity - *position < own) return ZorErr::kFlatNoRoom;
        std::uint8_t* header = buffer + *position;
        header[0] = block->format_;
        header[1] = block->superblock_;
        header[2] = block->nameLength_;
        // Header layout: format at 0, super flag at 1, name length at 2, name bytes from 3, XML
        // length big-endian at 8, then at 16 the data length or, for a super block, the flat
        // length of its sub-chain.
        std::memcpy(header + 3, block->name_, kNameSize);
        const bool super = block->superblock_ == 1;
        putBigEndian64(block->xmlLength_, header + 8);
        putBigEndian64(super ? (block->sub_ != nullptr ? block->sub_->GetFlatDataLen() : 0) : block->dataLength_,
                       header + 16);
        *position += kHeaderSize;
        if (block->xmlLength_ != 0) {
            if (block->xml_ == nullptr) return ZorErr::kNoXmlFork;
            std::memcpy(buffer + *position, block->xml_, block->xmlLength_);
            *position += block->xmlLength_;
        }
        // A super block's sub-chain follows its XML fork directly, so the length at 16 tells a
        // reader where that chain ends.
        if (super) {
            if (block->sub_ != nullptr) result = block->sub_->PushDataInPtr(buffer, position, capacity);
        } else if (block->dataLength_ != 0) {
            if (block->data_ == nullptr) return ZorErr::kNoPointer;
            std::memcpy(buffer + *position, block->data_, block->dataLength_);
            *position += block->dataLength_;
        }
    }
    return result;
}

TypV2ErrorCode TypV2BlockCell::GetFlatData(std::uint8_t** out, std::uint64_t* outLength, std::uint8_t* digestOut) {
    if (out == nullptr || outLength == nullptr) return ZorErr::kNoPointer;
    *out = nullptr;
    *outLength = 0;
    const std::uint64_t length = GetDataLen();
    // This sizing uses GetDataLen, which leaves out siblings, so a root with blocks behind it
    // fails with kFlatNoRoom. calloc zeroes the whole buffer, including the digest slot behind the
    // tree.
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(length + kDigestSize), 1));
    if (buffer == nullptr) return ZorErr::kMemory;
    std::uint64_t position = 0;
    TypV2ErrorCode result = PushDataInPtr(buffer, &position, length);
    // The last argument 0 selects SHA-512 rather than SHA-384. The digest is written right behind
    // the flat tree, at buffer + length.
    if (result == ZorErr::kOk)
        result =
            mbedtlsresult::toLibrary(mbedtls_sha512_ret(buffer, static_cast<std::size_t>(length), buffer + length, 0));
    if (result != ZorErr::kOk) {
        freeWiped(buffer, length);
        return result;
    }
    // Example: a lone plain block with 10 XML and 20 data bytes gives kHeaderSize + 30 bytes
    // followed by the digest. outLength counts both, and the caller owns the buffer.
    if (digestOut != nullptr) std::memcpy(digestOut, buffer + length, kDigestSize);
    *out = buffer;
    *outLength = length + kDigestSize;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::LoadFlatData(const std::uint8_t* bytes, std::uint64_t length) {
    // The digest over everything before the last kDigestSize bytes must match those bytes before
    // any header is parsed.
    if (length < kDigestSize) return ZorErr::kFlatShort;
    if (bytes == nullptr) return ZorErr::kNoPointer;
    const std::uint64_t end = length - kDigestSize;
    std::uint8_t digest[kDigestSize];
    if (const int digested = mbedtls_sha512_ret(bytes, static_cast<std::size_t>(end), digest, 0))
        return mbedtlsresult::toLibrary(digested, ZorErr::kFlatDigest);
    if (std::memcmp(digest, bytes + end, kDigestSize) != 0) return ZorErr::kFlatDigest;
    std::uint64_t position = 0;
    return LoadFromFlatData(bytes, &position, end);
}

TypV2ErrorCode TypV2BlockCell::LoadFromFlatData(const std::uint8_t* bytes, std::uint64_t* position, std::uint64_t end) {
    return loadChain(bytes, position, end, 0);
}

// Reads this block and then the rest of its chain, each sibling into a new
// block, until the chain ends exactly at end.
TypV2ErrorCode TypV2BlockCell::loadChain(const std::uint8_t* bytes, std::uint64_t* position, std::uint64_t end,
                                         int depth) {
    // Each super block nests one level deeper, so the depth of data being read cannot drive
    // recursion past kMaxDepth.
    if (depth > kMaxDepth) return ZorErr::kBlockTooDeep;
    TypV2ErrorCode result = loadOne(bytes, position, end, depth);
    TypV2BlockCell* last = this;
    // Siblings are read until position reaches end. A block that stops short of end or runs past
    // it makes a following loadOne fail.
    while (result == ZorErr::kOk && *position < end) {
        BlockTree sibling;
        result = makeObject(creator_, sibling, creator_);
        if (result == ZorErr::kOk) result = sibling->loadOne(bytes, position, end, depth);
        if (result != ZorErr::kOk) return result;
        // Only a sibling read in full is linked in, behind the last one, so the chain order
        // matches the order in the data.
        last->next_ = sibling.release();
        last = last->next_;
    }
    return result;
}

// Reads one block (with its sub-block chain) at bytes[position]; every length
// is checked against end before a byte behind the header is touched.
TypV2ErrorCode TypV2BlockCell::loadOne(const std::uint8_t* bytes, std::uint64_t* position, std::uint64_t end,
                                       int depth) {
    if (bytes == nullptr || position == nullptr) return ZorErr::kNoPointer;
    // The check is written as a subtraction so that a position near the top of the range cannot
    // wrap.
    if (*position > end || end - *position < kHeaderSize) return ZorErr::kFlatShort;

    // Whatever this block held before goes.
    releaseForks();
    // Loading replaces whatever the block held, including a chain loaded earlier.
    releaseChildren();
    const std::uint8_t* header = bytes + *position;
    format_ = header[0];
    superblock_ = header[1];
    nameLength_ = header[2];
    std::memcpy(name_, header + 3, kNameSize);
    const std::uint64_t xmlLength = getBigEndian64(header + 8);
    const std::uint64_t lengthField = getBigEndian64(header + 16);
    *position += kHeaderSize;
    // Lengths are cleared together with the pointers freed above, so an early return leaves no
    // length describing a freed fork.
    xmlLength_ = 0;
    dataLength_ = 0;

    const std::uint64_t available = end - *position;
    // Both forks must fit in what remains, and comparing with available - xmlLength avoids
    // overflow in the sum. Example: available 100, xmlLength 60 and lengthField 50 give 50 > 40,
    // so the result is kFlatOverrun.
    if (xmlLength > available || lengthField > available - xmlLength) return ZorErr::kFlatOverrun;

    if (xmlLength != 0) {
        xml_ = static_cast<char*>(copyBytes(bytes + *position, xmlLength, false));
        if (xml_ == nullptr) return ZorErr::kMemory;
        xmlLength_ = xmlLength;
        *position += xmlLength;
    }
    // For a super block the length field is the extent of its sub-chain, not data.
    const std::uint64_t dataLength = superblock_ == 1 ? 0 : lengthField;
    if (dataLength != 0) {
        // A flag other than 0 or 1 that comes with data bytes is refused.
        if (superblock_ != 0) return ZorErr::kFlatBadFlag;
        data_ = static_cast<std::uint8_t*>(copyBytes(bytes + *position, dataLength, false));
        if (data_ == nullptr) return ZorErr::kMemory;
        dataLength_ = dataLength;
        *position += dataLength;
    } else if (superblock_ == 1) {
        BlockTree sub;
        TypV2ErrorCode result = makeObject(creator_, sub, creator_);
        // The sub-chain must end exactly at position + lengthField, which the overrun check has
        // kept within end.
        if (result == ZorErr::kOk) result = sub->loadChain(bytes, position, *position + lengthField, depth + 1);
        if (result != ZorErr::kOk) return result;
        sub_ = sub.release();
    }
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2BlockCell::ExportBlockAsXML(char* out, std::int64_t* position, std::int64_t capacity,
                                                std::int64_t flags) {
    if (out == nullptr || position == nullptr) return ZorErr::kNullOutput;
    TypV2ErrorCode result = ZorErr::kOk;
    // Writes this block and then each sibling, stopping at the first error; position advances
    // through out.
    for (TypV2BlockCell* block = this; block != nullptr && result == ZorErr::kOk; block = block->next_)
        result = block->exportOne(out, position, capacity, flags);
    return result;
}

TypV2ErrorCode TypV2BlockCell::exportOne(char* out, std::int64_t* position, std::int64_t capacity, std::int64_t flags) {
    LibraryObject<TypV2Utils> utils;
    TypV2ErrorCode result = makeObject(creator_, utils);
    if (result != ZorErr::kOk) return result;
    char name[kNameSize + 1] = {0};
    std::memcpy(name, name_, std::min<std::size_t>(nameLength_, kNameSize));
    const bool withData = (flags & kExportWithData) != 0;
    // TEXT blocks are handled apart: when data is exported, their XML fork goes into the coded
    // data instead of an XML element.
    const bool isText = hasName("TEXT", 4);

    // Output shape: <name>, the XML element, the DATA element, the nested sub-blocks, then
    // </name>.
    result = appendText(utils.get(), out, std::string("<") + name + ">", position, capacity);
    if (result == ZorErr::kOk && xmlLength_ != 0 && xml_ != nullptr && (!isText || !withData)) {
        result = appendText(utils.get(), out, "<XML>", 5, position, capacity);
        if (result == ZorErr::kOk) {
            // The conversion works on the block's own XML fork, so whatever it changes stays in
            // the block after the export.
            utils->Convert0Ato0D(xml_, static_cast<std::int64_t>(xmlLength_));
            result = appendText(utils.get(), out, xml_, xmlLength_, position, capacity);
        }
        if (result == ZorErr::kOk) result = appendText(utils.get(), out, "</XML>", 6, position, capacity);
    }
    if (result == ZorErr::kOk && dataLength_ != 0) {
        result = appendText(utils.get(), out, "<DATA>", 6, position, capacity);
        // Data bytes are coded only with kExportWithData and only when the block also has an XML
        // fork; otherwise the DATA element stays empty.
        if (result == ZorErr::kOk && withData && xml_ != nullptr && xmlLength_ != 0 && data_ != nullptr) {
            if (isText) {
                // The text up to its first zero byte, two carriage returns and
                // its sign block with carriage returns for line feeds.
                const std::size_t textLength = strnlen(reinterpret_cast<const char*>(data_), dataLength_);
                const std::size_t signLength = strnlen(xml_, xmlLength_);
                // Example: the text "Hi" with a zero byte (data length 3) and the sign "S" give
                // the 5 bytes H, i, CR, CR, S, which are coded as SGkNDVM=.
                SecretBuffer selected(textLength + 2 + signLength);
                if (!selected.valid()) return ZorErr::kMemory;
                std::memcpy(selected.data(), data_, textLength);
                selected.chars()[textLength] = '\r';
                selected.chars()[textLength + 1] = '\r';
                std::memcpy(selected.chars() + textLength + 2, xml_, signLength);
                utils->Convert0Ato0D(selected.chars() + textLength + 2, static_cast<std::int64_t>(signLength));
                result = appendBase64(utils.get(), out, selected.data(), selected.size(), position, capacity);
            } else {
                result = appendBase64(utils.get(), out, data_, dataLength_, position, capacity);
            }
        }
        if (result == ZorErr::kOk) result = appendText(utils.get(), out, "</DATA>", 7, position, capacity);
    } else if (result == ZorErr::kOk) {
        // A block without data still gets an empty DATA element, so the element order stays fixed.
        result = appendText(utils.get(), out, "<DATA></DATA>", 13, position, capacity);
    }
    if (result == ZorErr::kOk && superblock_ == 1 && sub_ != nullptr)
        result = sub_->ExportBlockAsXML(out, position, capacity, flags);
    if (result == ZorErr::kOk)
        result = appendText(utils.get(), out, std::string("</") + name + ">", position, capacity);
    return result;
}

TypV2ErrorCode TypV2BlockCell::ExportBlockAsV1Struct(TypV1SimpleStruc* structure) {
    TypV2ErrorCode result = ZorErr::kOk;
    for (TypV2BlockCell* block = this; block != nullptr && result == ZorErr::kOk; block = block->next_)
        result = block->exportOneAsV1(structure);
    return result;
}

TypV2ErrorCode TypV2BlockCell::exportOneAsV1(TypV1SimpleStruc* structure) {
    LibraryObject<TypV2Utils> utils;
    TypV2ErrorCode result = makeObject(creator_, utils);
    if (result != ZorErr::kOk) return result;
    if (structure == nullptr) return ZorErr::kNullOutput;

    // Every block's XML fork becomes an attachment of type kXmlFork with a null name, so it is
    // named NONAME<n>.xml.
    if (xml_ != nullptr && xmlLength_ != 0)
        result = structure->addpj(reinterpret_cast<const std::uint8_t*>(xml_), nullptr, xmlLength_,
                                  TypV1SimpleStruc::kXmlFork);
    const bool hasData = data_ != nullptr && dataLength_ != 0;
    if (result == ZorErr::kOk && hasData && hasName("TEXT", 4)) result = structure->addtexte(data_, dataLength_);
    if (result == ZorErr::kOk && hasData && hasName("PJ", 2)) {
        // Fallback names: inconnu.data when there is no XML fork, and inconnu2.data when the fork
        // has no usable N value.
        std::string name = "inconnu.data";
        if (xml_ != nullptr && xmlLength_ != 0) {
            name = "inconnu2.data";
            // The fork is copied with a zero byte because the extraction reads a C string, and the
            // copy is wiped right after.
            char* fork = static_cast<char*>(copyBytes(xml_, xmlLength_, true));
            if (fork == nullptr) return ZorErr::kMemory;
            char encoded[kMaxEncodedAttachmentName + 1] = {0};
            // The encoded value is capped at 684 characters, which decode to at most 512 bytes.
            const bool found = utils->ExtractSmallValueFromXMLLight(fork, "N", 1, encoded, 0,
                                                                    kMaxEncodedAttachmentName) == ZorErr::kOk;
            freeWiped(fork, xmlLength_);
            if (found) {
                SecretBuffer decodedName;
                std::size_t decodedLength = 0;
                result = base64::decode(encoded, kMaxAttachmentName, decodedName, decodedLength);
                if (result != ZorErr::kOk) return result;
                const std::uint8_t* decoded = decodedName.data();
                // The name comes from another user's message and reaches the
                // host as a file name: no folder part, no hidden or relative
                // name, no control characters (a zero byte would cut it).
                for (std::size_t i = 0; i < decodedLength; ++i)
                    if (decoded[i] < 0x20 || decoded[i] == 0x7F || decoded[i] == '/') return ZorErr::kBadName;
                if (decoded[0] == '.') return ZorErr::kBadName;
                // The loop above has already refused any zero byte inside the name, so chars()
                // reads the whole decoded name.
                name = decodedName.chars();
            }
        }
        result = structure->addpj(data_, name.c_str(), dataLength_, TypV1SimpleStruc::kData);
    }
    // Sub-blocks are visited after the block's own forks, which gives a depth-first order of texts
    // and attachments.
    if (result == ZorErr::kOk && superblock_ == 1 && sub_ != nullptr) result = sub_->ExportBlockAsV1Struct(structure);
    return result;
}

// Each level writes seven spaces both to stdout and to the library log; the level is returned
// unchanged.
int TypV2BlockCell::displayindent(int level) {
    for (int i = 0; i < level; ++i) {
        std::fputs("       ", stdout);
        librarylog::putText("       ");
    }
    return level;
}

void TypV2BlockCell::DisplayBlockInfo(int level) { DisplayBlockInfoFull(level, 0); }

void TypV2BlockCell::DisplayBlockInfoFull(int level, int detail) {
    // Only the outermost call prints the title and the closing log line; nested sub-chains come in
    // with a level above 0.
    if (level == 0) display("DisplayBlockInfoFull\n");
    for (TypV2BlockCell* block = this; block != nullptr; block = block->next_) block->displayOne(level, detail);
    if (level == 0) librarylog::putText("\n");
}

void TypV2BlockCell::displayOne(int level, int detail) {
    char name[kNameSize + 1] = {0};
    // The copy is bounded by kNameSize because a length loaded from flat data may be larger.
    std::memcpy(name, name_, std::min<std::size_t>(nameLength_, kNameSize));
    displayindent(level);
    display("%s[%s", superblock_ == 1 ? "*" : " ", name);
    if (xmlLength_ != 0)
        display(" (xmllen =%llu)", static_cast<unsigned long long>(xmlLength_));
    else
        display("               ");
    if (dataLength_ != 0) display(" (datalen=%llu)", static_cast<unsigned long long>(dataLength_));
    // The trailing number is GetDataLen: the header, the forks and, for a super block, its
    // sub-chain.
    display("] %llu\n", static_cast<unsigned long long>(GetDataLen()));
    if (detail > 0) {
        if (xml_ != nullptr && xmlLength_ != 0) {
            display("\n");
            displayindent(level + 2);
            // The precision argument of %.*s is an int, so the length is capped at 2^30 to fit.
            display("%.*s\n\n", static_cast<int>(std::min<std::uint64_t>(xmlLength_, 1u << 30)), xml_);
        } else {
            display("               ");
        }
        // detail 1 prints the XML fork; detail 2 or more also dumps the data fork through a helper
        // object.
        if (detail > 1 && data_ != nullptr && dataLength_ != 0) {
            LibraryObject<TypV2Utils> utils;
            if (makeObject(creator_, utils) == ZorErr::kOk)
                utils->hexdump2(data_, static_cast<std::int64_t>(dataLength_), level + 2);
            else
                display("V2Utils==NULL !!!!....\n");
        }
    }
    // Sub-blocks are printed one level deeper, under the line of their super block.
    if (superblock_ == 1 && sub_ != nullptr) sub_->DisplayBlockInfoFull(level + 1, detail);
}
