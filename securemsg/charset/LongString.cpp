// Long strings of code points: copy, MacRoman input, UTF-8 output, equality.

#include "charset/LongString.h"

#include "charset/CharsetTables.h"

#include <cstring>

namespace {

// Checked before each character is written, so the last character can carry the output up to three
// bytes past this count.
constexpr std::int64_t kMaxUtf8Bytes = 2000000000;

}  // namespace

// Copying stops at maximum or at the first zero element, and the zero is written at the index
// reached: maximum 2 over {0x41, 0x20AC, 0x42, 0} gives {0x41, 0x20AC, 0}.
void copyTextLong(std::int64_t* destination, const std::int64_t* source, std::int64_t maximum) {
    if (destination == nullptr || maximum < 0) return;
    std::int64_t i = 0;
    if (source != nullptr)
        for (; i < maximum && source[i] != 0; ++i) destination[i] = source[i];
    destination[i] = 0;
}

void convertMacCharToUnicode(std::int64_t* value) {
    if (value == nullptr) return;
    // Only 128 to 255 index the table, at value - 128: 0x8E reads entry 14, which is 0xE9.
    // Negative values and values of 256 or more pass through.
    if (*value >= 128 && *value <= 255) *value = CharsetTables::kMacRomanToUnicode[*value - 128];
}

void convertMacStrToUnicodeLongStr(std::int64_t* destination, const unsigned char* source, std::int64_t length) {
    if (destination == nullptr || length < 0) return;
    std::int64_t i = 0;
    if (source != nullptr) {
        // A zero byte ends the text before length does, and its index receives the terminating
        // zero.
        for (; i < length && source[i] != 0; ++i) {
            std::int64_t code = source[i];
            convertMacCharToUnicode(&code);
            destination[i] = code;
        }
    }
    destination[i] = 0;
}

void convertLongStrToUtf8(std::int64_t* text) {
    if (text == nullptr) return;
    // The bytes are written from the start of the same memory: each element
    // is read before anything is written over it, since one element of
    // eight bytes never gives more than four.
    unsigned char* out = reinterpret_cast<unsigned char*>(text);
    std::int64_t written = 0;
    for (std::int64_t i = 0; written < kMaxUtf8Bytes; ++i) {
        std::int64_t code;
        // Element i is read from byte offset 8 * i with memcpy because the array's earlier
        // elements have already been overwritten as bytes through out.
        std::memcpy(&code, out + i * static_cast<std::int64_t>(sizeof code), sizeof code);
        if (code == 0) break;
        // Negative codes and codes above the four-byte range become the single byte 0x01.
        if (code < 0 || code > 0x1FFFFF) {
            out[written++] = 0x01;
        } else if (code < 0x80) {
            out[written++] = static_cast<unsigned char>(code);
        } else if (code < 0x800) {
            out[written++] = static_cast<unsigned char>(0xC0 + code / 64);
            out[written++] = static_cast<unsigned char>(0x80 + (code & 0x3F));
        } else if (code < 0x10000) {
            out[written++] = static_cast<unsigned char>(0xE0 + code / 4096);
            out[written++] = static_cast<unsigned char>(0x80 + ((code >> 6) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 + (code & 0x3F));
        } else {
            // For 0x1F600, code / 262144 is 0, which gives 0xF0, and (code >> 12) & 0x3F is 0x1F,
            // which gives 0x9F.
            out[written++] = static_cast<unsigned char>(0xF0 + code / 262144);
            out[written++] = static_cast<unsigned char>(0x80 + ((code >> 12) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 + ((code >> 6) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 + (code & 0x3F));
        }
    }
    out[written] = 0;
}

bool longStrEqual(const std::int64_t* first, const std::int64_t* second) {
    // Two null pointers are equal, but a null pointer never equals a text, not even an empty one.
    if (first == nullptr || second == nullptr) return first == second;
    for (std::int64_t i = 0;; ++i) {
        if (first[i] != second[i]) return false;
        // This runs only after both elements have matched, so both texts end here together;
        // elements after the terminator are never compared.
        if (first[i] == 0) return true;
    }
}
