#pragma once
// A message in the flat form of the older message version: up to 100 texts
// and up to 100 attachments, each attachment with a type and a name. Filled
// from a red block tree by TypV2BlockCell::ExportBlockAsV1Struct and read
// through its fields. Every buffer is owned by the structure and wiped when
// it is released.

#include "TypV2ErrorCode.h"

#include <cstdint>

class TypV1SimpleStruc {
public:
    static constexpr int kMaxItems = 100;
    static constexpr std::int64_t kFirstUnnamed = 555555;
    // Attachment types.
    static constexpr int kXmlFork = 1;
    static constexpr int kData = 2;

    TypV1SimpleStruc() = default;
    virtual ~TypV1SimpleStruc() = default;
    TypV1SimpleStruc(const TypV1SimpleStruc&) = delete;
    TypV1SimpleStruc& operator=(const TypV1SimpleStruc&) = delete;

    virtual TypV2ErrorCode initCreate();
    virtual TypV2ErrorCode kill();
    // Adds a copy of an attachment; a null name gives "NONAME<n>.xml", an
    // empty one "NONAME<n>.dat". With 100 attachments held: kV1StructFull.
    virtual TypV2ErrorCode addpj(const std::uint8_t* data, const char* name, std::uint64_t length, int type);
    // Adds a copy of a text with a zero byte behind it. With 100 texts held:
    // kV1StructFull.
    virtual TypV2ErrorCode addtexte(const std::uint8_t* text, std::uint64_t length);
    virtual std::uint64_t GetTotalDataSize();
    // The type of attachment index, 0 outside the attachments held.
    virtual int GetTypePJ(int index);

    std::uint8_t* texts[kMaxItems] = {};
    std::uint64_t textLengths[kMaxItems] = {};
    int textCount = 0;
    int attachmentTypes[kMaxItems] = {};
    std::uint8_t* attachmentData[kMaxItems] = {};
    std::uint64_t attachmentLengths[kMaxItems] = {};
    char* attachmentNames[kMaxItems] = {};
    int attachmentCount = 0;
    std::int64_t nextUnnamed = kFirstUnnamed;
};
