// String helpers used across the library and by host programs.

#include "core/StringHelpers.h"

#include <mbedtls/platform_util.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Both outputs are emptied first, so a caller sees empty strings after a null argument. For
// "a,b,c" first gets "a" and second gets "b"; text with no separator goes whole into first. The
// outputs must be large enough for these parts.
char* splitAtSeparator(const char* text, char* first, char* second, char separator) {
    if (first != nullptr) first[0] = '\0';
    if (second != nullptr) second[0] = '\0';
    if (text == nullptr || first == nullptr || second == nullptr) return second;
    const char* cut = std::strchr(text, separator);
    if (cut == nullptr) {
        std::strcpy(first, text);
        return second;
    }
    std::size_t firstLength = static_cast<std::size_t>(cut - text);
    std::memcpy(first, text, firstLength);
    first[firstLength] = '\0';
    const char* rest = cut + 1;
    const char* next = std::strchr(rest, separator);
    std::size_t secondLength = next == nullptr ? std::strlen(rest) : static_cast<std::size_t>(next - rest);
    std::memcpy(second, rest, secondLength);
    second[secondLength] = '\0';
    return second;
}

}  // namespace

namespace stringhelpers {

// The loop stops at count characters or at a zero byte, whichever comes first. The cast to
// unsigned char keeps bytes above 127 valid for toupper.
void upperCase(char* text, int64_t count) {
    if (text == nullptr) return;
    for (int64_t i = 0; i < count && text[i] != '\0'; ++i)
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

// This follows the same limits as upperCase.
void lowerCase(char* text, int64_t count) {
    if (text == nullptr) return;
    for (int64_t i = 0; i < count && text[i] != '\0'; ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}

char* splitAtComma(const char* text, char* first, char* second) { return splitAtSeparator(text, first, second, ','); }

char* splitAtSign(const char* text, char* first, char* second) { return splitAtSeparator(text, first, second, '@'); }

void copyBounded(char* destination, const char* source, int64_t capacity) {
    if (destination == nullptr || source == nullptr || capacity <= 0) return;
    // At most capacity - 1 characters are copied, leaving room for the terminator: with capacity
    // 4, "hello" becomes "hel".
    std::size_t length = strnlen(source, static_cast<std::size_t>(capacity - 1));
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

void copyUnbounded(char* destination, const char* source) {
    if (destination != nullptr && source != nullptr) std::strcpy(destination, source);
}

void appendBounded(char* destination, const char* source, int64_t capacity) {
    if (destination == nullptr || source == nullptr || capacity <= 0) return;
    // If there is no terminator within capacity bytes, nothing is appended.
    std::size_t used = strnlen(destination, static_cast<std::size_t>(capacity));
    if (used >= static_cast<std::size_t>(capacity)) return;
    // For capacity 8 and a destination "ab", used is 2 and room is 5.
    std::size_t room = static_cast<std::size_t>(capacity) - used - 1;
    std::size_t length = strnlen(source, room);
    std::memcpy(destination + used, source, length);
    destination[used + length] = '\0';
}

void appendUnbounded(char* destination, const char* source) {
    if (destination != nullptr && source != nullptr) std::strcat(destination, source);
}

// *out is left untouched when an argument is null or when memory runs out.
int64_t newCopy(char** out, const char* text) {
    if (out == nullptr || text == nullptr) return 0;
    std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    // -96 is returned through the byte-count return type, so a caller tells it from a size by its
    // sign.
    if (copy == nullptr) return ZorErr::kMemory;
    std::memcpy(copy, text, length);
    *out = copy;
    return static_cast<int64_t>(length + 1);
}

void wipeAndFree(void* buffer, int64_t length) {
    if (buffer == nullptr) return;
    if (length > 0) mbedtls_platform_zeroize(buffer, static_cast<std::size_t>(length));
    std::free(buffer);
}

// A null handle and an already-null text give different codes. Only the characters are wiped, not
// the terminator.
TypV2ErrorCode freeText(char** text) {
    if (text == nullptr) return ZorErr::kNullOutput;
    if (*text == nullptr) return ZorErr::kNoPointer;
    mbedtls_platform_zeroize(*text, std::strlen(*text));
    std::free(*text);
    *text = nullptr;
    return ZorErr::kOk;
}

void push(char* buffer, int64_t capacity, int64_t* position, const char* text, int64_t length) {
    if (buffer == nullptr || position == nullptr || text == nullptr || *position < 0 || length < 0) return;
    // The text and its two zero bytes must fit behind *position: each side is
    // compared with what is left of the capacity, so that no sum can overflow.
    if (capacity < 2 || *position > capacity - 2) return;
    const int64_t room = capacity - 2 - *position;
    // When the length is measured, scanning stops at room + 1, so a text that is too long is found
    // without reading all of it.
    if (length == 0) length = static_cast<int64_t>(strnlen(text, static_cast<std::size_t>(room) + 1));
    if (length > room) return;
    std::memcpy(buffer + *position, text, static_cast<std::size_t>(length));
    *position += length;
    // The zero byte one place behind the text stays where callers found it;
    // the byte right behind the text is a terminator too.
    buffer[*position] = '\0';
    buffer[*position + 1] = '\0';
}

// An empty prefix matches any text and gives 1.
int startsWithNoCase(const char* text, const char* prefix) {
    if (text == nullptr || prefix == nullptr) return 0;
    for (; *prefix; ++text, ++prefix) {
        if (*text == '\0') return 0;
        if (std::toupper(static_cast<unsigned char>(*text)) != std::toupper(static_cast<unsigned char>(*prefix)))
            return 0;
    }
    return 1;
}

// out must hold strlen(name) + 1 bytes. For example, "a:b" becomes "a_b", and a leading dot is
// replaced so the name cannot start with one.
void cleanFileName(const char* name, char* out) {
    if (name == nullptr || out == nullptr) return;
    std::size_t length = std::strlen(name);
    for (std::size_t i = 0; i < length; ++i) out[i] = std::strchr("\"*/:<>?\\|", name[i]) != nullptr ? '_' : name[i];
    out[length] = '\0';
    if (length > 0 && out[0] == '.') out[0] = '_';
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL"};
    bool bad = false;
    // Reserved device names are checked as prefixes, so "console.txt" also gets its first letter
    // replaced and becomes "_onsole.txt".
    for (const char* word : reserved) bad = bad || startsWithNoCase(out, word);
    // The check covers COM1 through COM9 and LPT1 through LPT9, and stops at the first match.
    for (char digit = '1'; digit <= '9' && !bad; ++digit) {
        char com[5] = {'C', 'O', 'M', digit, '\0'};
        char lpt[5] = {'L', 'P', 'T', digit, '\0'};
        bad = startsWithNoCase(out, com) || startsWithNoCase(out, lpt);
    }
    if (bad) out[0] = '_';
}

}  // namespace stringhelpers
