/*
 * Fills and releases the flat message of the older version. Texts and attachments are copied into
 * malloc'd buffers with a trailing zero byte and counted in textCount and attachmentCount. kill
 * wipes and frees them. initCreate must run first to reset the counts and the counter for unnamed
 * attachments, and kill empties the structure again. Entries are only ever appended, in call
 * order, so index i of the parallel attachment arrays always describes the same attachment.
 */
#include "blocks/TypV1SimpleStruc.h"

#include "core/StringHelpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A copy of length bytes with a zero byte behind them (malloc).
std::uint8_t* copyWithZero(const std::uint8_t* bytes, std::uint64_t length) {
    // The extra byte lets texts and names be read as C strings. A zero length still gets a
    // one-byte buffer that holds only the zero.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    copy[length] = 0;
    return copy;
}

}  // namespace

TypV2ErrorCode TypV1SimpleStruc::initCreate() {
    textCount = 0;
    attachmentCount = 0;
    // Unnamed attachments are numbered upward from 555555, so the first one gets NONAME555555.xml
    // or NONAME555555.dat.
    nextUnnamed = kFirstUnnamed;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV1SimpleStruc::kill() {
    for (int i = 0; i < textCount; ++i) {
        stringhelpers::wipeAndFree(texts[i], static_cast<std::int64_t>(textLengths[i]));
        texts[i] = nullptr;
    }
    for (int i = 0; i < attachmentCount; ++i) {
        stringhelpers::wipeAndFree(attachmentData[i], static_cast<std::int64_t>(attachmentLengths[i]));
        attachmentData[i] = nullptr;
        // The fields are public, so a null name is tolerated here rather than passed to strlen.
        if (attachmentNames[i] != nullptr)
            stringhelpers::wipeAndFree(attachmentNames[i], static_cast<std::int64_t>(std::strlen(attachmentNames[i])));
        attachmentNames[i] = nullptr;
    }
    textCount = 0;
    attachmentCount = 0;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV1SimpleStruc::addpj(const std::uint8_t* data, const char* name, std::uint64_t length, int type) {
    if (data == nullptr) return ZorErr::kNoPointer;
    // A full structure refuses: dropping an attachment would lose it unseen.
    if (attachmentCount >= kMaxItems) return ZorErr::kV1StructFull;
    // The count is raised only at the end, so a copy that fails leaves its slot outside the items
    // held.
    const int index = attachmentCount;
    attachmentTypes[index] = type;
    attachmentData[index] = copyWithZero(data, length);
    if (attachmentData[index] == nullptr) return ZorErr::kMemory;
    char generated[32];
    if (name == nullptr || name[0] == '\0') {
        // Example: with nextUnnamed at 555555 and a null name, the name becomes NONAME555555.xml
        // and the counter moves on to 555556.
        std::snprintf(generated, sizeof generated, name == nullptr ? "NONAME%lld.xml" : "NONAME%lld.dat",
                      static_cast<long long>(nextUnnamed++));
        name = generated;
    }
    attachmentNames[index] =
        reinterpret_cast<char*>(copyWithZero(reinterpret_cast<const std::uint8_t*>(name), std::strlen(name)));
    // If copying the name fails, the data copy is wiped and released, so the slot keeps nothing.
    if (attachmentNames[index] == nullptr) {
        stringhelpers::wipeAndFree(attachmentData[index], static_cast<std::int64_t>(length));
        attachmentData[index] = nullptr;
        return ZorErr::kMemory;
    }
    attachmentLengths[index] = length;
    attachmentCount = index + 1;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV1SimpleStruc::addtexte(const std::uint8_t* text, std::uint64_t length) {
    if (text == nullptr) return ZorErr::kNoPointer;
    if (textCount >= kMaxItems) return ZorErr::kV1StructFull;
    texts[textCount] = copyWithZero(text, length);
    if (texts[textCount] == nullptr) return ZorErr::kMemory;
    textLengths[textCount] = length;
    ++textCount;
    return ZorErr::kOk;
}

std::uint64_t TypV1SimpleStruc::GetTotalDataSize() {
    std::uint64_t total = 0;
    // The sum uses the stored lengths, so the added zero bytes are not counted.
    for (int i = 0; i < textCount; ++i) total += textLengths[i];
    for (int i = 0; i < attachmentCount; ++i) total += attachmentLengths[i];
    return total;
}

int TypV1SimpleStruc::GetTypePJ(int index) {
    if (index < 0 || index >= attachmentCount) return 0;
    return attachmentTypes[index];
}
