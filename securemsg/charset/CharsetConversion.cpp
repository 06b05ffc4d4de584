// Byte converters between MacRoman, Windows-1252 and UTF-8 for host
// programs. They keep no state and allocate nothing for their results.

#include "charset/CharsetConversion.h"

#include "TypV2ErrorCode.h"
#include "charset/CharsetTables.h"
#include "core/SecretBuffer.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::int64_t kMaxUtf8Characters = 2000000000;

// Appends the UTF-8 form of a code point below 0x10000; returns the count.
int putUtf8(std::int64_t code, unsigned char* out) {
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
}

// Number of continuation bytes a lead byte announces, or -1 when the byte
// cannot begin a character.
int continuationCount(unsigned char lead) {
    if (lead < 0x80) return 0;
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    return -1;
}

// Counts the characters of a UTF-8 text; -1 when it is not well formed
// (overlong forms and surrogates are let through).
std::int64_t countUtf8Characters(const unsigned char* text, std::size_t length) {
    std::int64_t characters = 0;
    for (std::size_t i = 0; i < length; ++characters) {
        int more = continuationCount(text[i]);
        if (more < 0) return -1;
        ++i;
        for (int k = 0; k < more; ++k, ++i)
            if (i >= length || (text[i] & 0xC0) != 0x80) return -1;
    }
    return characters;
}

}  // namespace

namespace CharsetConversion {

int64_t macRomanToUtf8(const unsigned char* input, int64_t inputLength, unsigned char* output, int64_t* outputLength) {
    if (outputLength != nullptr) *outputLength = 0;
    // No output buffer of 3 * inputLength + 1 bytes exists for a negative
    // length or one whose size does not fit an int64_t: nothing is written.
    if (output == nullptr || inputLength < 0 || inputLength > (INT64_MAX - 1) / 3) return 0;
    int64_t written = 0;
    for (int64_t i = 0; input != nullptr && i < inputLength; ++i) {
        unsigned char c = input[i];
        if (c >= 0x80)
            written += putUtf8(CharsetTables::kMacRomanToUnicode[c - 0x80], output + written);
        else if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r')
            output[written++] = c;
        else
            output[written++] = ' ';
    }
    output[written] = 0;
    if (outputLength != nullptr) *outputLength = written;
    return written;
}

int64_t macRomanToWindows1252(const unsigned char* input, int64_t inputLength, unsigned char* output,
                              int64_t* capacity) {
    if (capacity == nullptr || output == nullptr) return ZorErr::kNoRoom;
    if (inputLength < 0) return ZorErr::kNullText;
    // Room for 2 * inputLength + 1 bytes, compared without computing that
    // size (it may not fit an int64_t). A result that does not fit leaves
    // the output as it was.
    if (*capacity < 1 || (*capacity - 1) / 2 < inputLength) {
        *capacity = 0;
        return ZorErr::kNoRoom;
    }
    int64_t written = 0;
    for (int64_t i = 0; input != nullptr && i < inputLength; ++i) {
        unsigned char c = input[i];
        unsigned char image = c < 0x80 ? c : CharsetTables::kMacRomanToWindows1252[c - 0x80];
        output[written++] = image;
        if (image == '\r') output[written++] = '\n';
    }
    output[written] = 0;
    *capacity = written;
    return ZorErr::kOk;
}

void windows1252ToMacRoman(unsigned char* text, int64_t length) {
    if (text == nullptr) return;
    for (int64_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        if (c >= 0x80)
            text[i] = CharsetTables::kWindows1252ToMacRoman[c - 0x80];
        else if (c == '\n')
            text[i] = '\r';
    }
}

void utf8ToLatinBytes(unsigned char* destination, const char* source, int64_t maximum) {
    // A negative maximum leaves no room, not even for the zero byte.
    if (destination == nullptr || source == nullptr || maximum < 0) return;
    const auto* text = reinterpret_cast<const unsigned char*>(source);
    const std::size_t length = std::strlen(source);
    SecretBuffer scratch(length + 2);
    if (!scratch.valid()) return;
    const std::int64_t characters = countUtf8Characters(text, length);
    if (characters < 0 || characters > kMaxUtf8Characters) return;

    // One byte per character: the low eight bits of its code point.
    const std::int64_t wanted = maximum < characters ? maximum : characters;
    std::size_t in = 0;
    for (std::int64_t n = 0; n < wanted; ++n) {
        int more = continuationCount(text[in]);
        std::uint32_t code = more == 0 ? text[in] : text[in] & (0x3F >> more);
        ++in;
        for (int k = 0; k < more; ++k, ++in) code = (code << 6) | (text[in] & 0x3F);
        scratch.data()[n] = static_cast<unsigned char>(code & 0xFF);
    }

    // Line ends become CR: CR LF gives CR, a lone LF gives CR.
    const unsigned char* from = scratch.data();
    std::size_t out = 0;
    for (std::size_t i = 0; from[i] != 0; ++i) {
        if (from[i] == '\r' && from[i + 1] == '\n') ++i;
        destination[out++] = from[i] == '\n' ? '\r' : from[i];
    }
    destination[out] = 0;
}

}  // namespace CharsetConversion
