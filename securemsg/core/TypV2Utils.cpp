/*
 * Implements the toolbox methods over plain C buffers. Each method works only on its arguments and
 * the library settings, keeps nothing between calls, and reports failure through a ZorErr code or
 * by leaving its output empty. Byte order goes through ShouldSwapBytes, which the swap helpers,
 * SwapHeader and zorulong64tochars all consult, so one override changes all of them at once. Text
 * helpers build on each other: Hexadecimalise on chartohex, DeHexadecimalise on hextodec,
 * ExtractFirstPJFromMime on the case-blind search and the Base64 decoder, and hexdump on hexdump2,
 * indent and emit. Buffers handed back by GetElementsFromList and ExtractFirstPJFromMime come from
 * the C allocator and are released with free.
 */
#include "core/TypV2Utils.h"

#include "core/LibrarySettings.h"
#include "core/SecretBuffer.h"
#include "core/LibraryLog.h"
#include "core/StringHelpers.h"
#include "core/Base64.h"

#include <mbedtls/sha512.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Reverses the object representation of *value in place, whatever the host order: the byte
// sequence 01 02 03 04 of an int32 becomes 04 03 02 01. Applying it twice gives the value back.
template <typename T>
void reverseBytes(T* value) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(value);
    std::reverse(bytes, bytes + sizeof(T));
}

// Fills *out with the local time through localtime_r, which writes into the caller's tm rather
// than shared static storage. It returns false when the time cannot be broken down, and callers
// then leave their output untouched.
bool localNow(std::tm* out) {
    std::time_t now = std::time(nullptr);
    return localtime_r(&now, out) != nullptr;
}

// Debug output goes to standard output and to the library log file alike.
void emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 128-byte buffer, so a message longer than 127 characters is cut short; the same
// text then goes to both sinks.
void emit(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stdout);
    librarylog::putText(text);
}

}  // namespace

// Neither call has anything to set up or release, since the toolbox keeps no state; both report
// success.
TypV2ErrorCode TypV2Utils::InitCreate() { return ZorErr::kOk; }
TypV2ErrorCode TypV2Utils::Kill() { return ZorErr::kOk; }

// Returns 1 here, so each swap helper below reverses its value; an override that returns anything
// else makes them all leave values untouched.
int TypV2Utils::ShouldSwapBytes() { return 1; }

// A null pointer is ignored rather than reported, here and in the four helpers below.
void TypV2Utils::swapzorlong(std::int32_t* value) {
    if (value && ShouldSwapBytes() == 1) reverseBytes(value);
}
void TypV2Utils::swapshort(std::int16_t* value) {
    if (value && ShouldSwapBytes() == 1) reverseBytes(value);
}
void TypV2Utils::swapUnsignedzorlong(std::uint32_t* value) {
    if (value && ShouldSwapBytes() == 1) reverseBytes(value);
}
void TypV2Utils::swapUnsignedzorlong64(std::uint64_t* value) {
    if (value && ShouldSwapBytes() == 1) reverseBytes(value);
}
void TypV2Utils::swapzorlong64(std::int64_t* value) {
    if (value && ShouldSwapBytes() == 1) reverseBytes(value);
}

// Reverses the four 32-bit and nine 64-bit number fields, while the byte arrays (ID, Name, both
// digests, serveurkey, reserved) keep their order. Calling it twice restores the header, so the
// same call converts both after reading and before writing.
void TypV2Utils::SwapHeader(TypV2KeyHeader* header) {
    if (header == nullptr || ShouldSwapBytes() != 1) return;
    for (std::int32_t* field : {&header->KeyVersion, &header->Year, &header->lenID, &header->lenName}) {
        std::int32_t value;
        // Each field is copied to a local, reversed there and copied back, so the reversal never
        // works directly on the packed struct's member.
        std::memcpy(&value, field, sizeof value);
        reverseBytes(&value);
        std::memcpy(field, &value, sizeof value);
    }
    for (std::uint64_t* field : {&header->lenOTPChiffrement, &header->lenOTPassword, &header->serial,
                                 &header->offsetOTPChiffrement, &header->offsetOTPassword, &header->MIDOTPChiffrement,
                                 &header->MIDOTPassword, &header->nummessage, &header->kochiffres}) {
        std::uint64_t value;
        std::memcpy(&value, field, sizeof value);
        reverseBytes(&value);
        std::memcpy(field, &value, sizeof value);
    }
}

// Copies the value's eight bytes as they lie in memory, without reversing them, and only while
// ShouldSwapBytes returns 1; otherwise out keeps its content. out needs 8 bytes.
void TypV2Utils::zorulong64tochars(std::uint64_t value, std::uint8_t* out) {
    if (out != nullptr && ShouldSwapBytes() == 1) std::memcpy(out, &value, sizeof value);
}

// Accepts names of 4 to 44 characters and copies their last three into out (4 bytes with the
// terminator), even when the result is then refused. "alice.224" gives "224" and kOk, and
// "notes.txt" gives "txt" and kNotKeyYear. Only three digits starting with '2' pass, which covers
// what GetKeyFilenameExtensionV2 writes for the years 2000 to 2099.
TypV2ErrorCode TypV2Utils::ExtractFileSuffix(const char* name, char* out) {
    if (name == nullptr) return ZorErr::kBadName;
    std::size_t length = std::strlen(name);
    if (length < 4 || length > 44) return ZorErr::kBadName;
    if (out == nullptr) return ZorErr::kNullBuffer;
    std::memcpy(out, name + length - 3, 3);
    out[3] = '\0';
    bool digits = std::isdigit(static_cast<unsigned char>(out[0])) &&
                  std::isdigit(static_cast<unsigned char>(out[1])) && std::isdigit(static_cast<unsigned char>(out[2]));
    return digits && out[0] == '2' ? ZorErr::kOk : ZorErr::kNotKeyYear;
}

// Frees count entries made by GetElementsFromList and sets each to null, so a second call over the
// same array frees nothing twice. A count of 0 or less frees nothing.
TypV2ErrorCode TypV2Utils::FreeElementsListContent(char** array, std::int64_t count) {
    if (array == nullptr) return ZorErr::kNullInput;
    for (std::int64_t i = 0; i < count; ++i) {
        std::free(array[i]);
        array[i] = nullptr;
    }
    return ZorErr::kOk;
}

// Writes two uppercase digits and a terminator, three bytes in all: 0xA7 gives "A7".
void TypV2Utils::chartohex(std::uint8_t byte, char* out) {
    static const char digits[] = "0123456789ABCDEF";
    if (out == nullptr) return;
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0F];
    out[2] = '\0';
}

// Any character that is not a hex digit counts as 0, so malformed text decodes without an error.
int TypV2Utils::hextodec(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Each pair written by chartohex overwrites the previous terminator, and the last call leaves the
// final one: {0x1F, 0xA0} gives "1FA0". With count 0 or null bytes, out is just the empty text.
void TypV2Utils::Hexadecimalise(const std::uint8_t* bytes, std::int64_t count, char* out) {
    // out holds 2 * count + 1 bytes: no such buffer exists for a negative
    // count or one whose size does not fit an int64_t.
    if (out == nullptr || count < 0 || count > (INT64_MAX - 1) / 2) return;
    out[0] = '\0';
    if (bytes == nullptr) return;
    for (std::int64_t i = 0; i < count; ++i) chartohex(bytes[i], out + 2 * i);
}

// Reads two characters per byte. An odd last character becomes the high half of a byte whose low
// half is 0, so "ABC" gives 0xAB, 0xC0 and a count of 2. out needs (strlen(hex) + 1) / 2 bytes,
// and *count is 0 when hex or out is null.
void TypV2Utils::DeHexadecimalise(const char* hex, std::uint8_t* out, std::int64_t* count) {
    std::int64_t written = 0;
    if (hex != nullptr && out != nullptr) {
        std::size_t length = std::strlen(hex);
        for (std::size_t i = 0; i < length; i += 2) {
            int high = hextodec(hex[i]);
            int low = i + 1 < length ? hextodec(hex[i + 1]) : 0;
            out[written++] = static_cast<std::uint8_t>(high << 4 | low);
        }
    }
    if (count != nullptr) *count = written;
}

// Expects a mail date shorter than 32 characters and lowercases it in place. "Tue, 12 Mar 2024
// 10:15:00 +0100" yields "2024-03-12 10:15:00 +001": only the zone's hours are kept, and +002 is
// used when no zone is given. Any failed check leaves out empty.
void TypV2Utils::ConvertEmlDateToV2Date(char* date, char* out) {
    if (out != nullptr) out[0] = '\0';
    if (date == nullptr || out == nullptr || std::strlen(date) >= 32) return;
    char weekday[32] = {0}, month[32] = {0}, clock[32] = {0};
    long day = 0, year = 0, zone = 0;
    // Five fields, weekday through clock, are required; the sixth, the zone, is optional.
    int fields = std::sscanf(date, "%31s %ld %31s %ld %31s %ld", weekday, &day, month, &year, clock, &zone);
    if (fields < 5) return;
    zone = fields == 6 ? zone / 100 : 2;
    stringhelpers::lowerCase(date, static_cast<std::int64_t>(std::strlen(date)));
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    long monthNumber = 0;
    // Each abbreviation is searched for, in calendar order, anywhere in the whole lowered date,
    // and the first one found sets the month.
    for (int i = 0; i < 12 && monthNumber == 0; ++i)
        if (std::strstr(date, months[i]) != nullptr) monthNumber = i + 1;
    auto digit = [&](int i) { return std::isdigit(static_cast<unsigned char>(clock[i])) != 0; };
    // The clock must be exactly HH:MM:SS in digits; the hour, minute and second values themselves
    // are not range-checked.
    bool clockOk = std::strlen(clock) == 8 && digit(0) && digit(1) && clock[2] == ':' && digit(3) && digit(4) &&
                   clock[5] == ':' && digit(6) && digit(7);
    if (!clockOk || monthNumber < 1 || day < 1 || day > 31 || year < 2018) return;
    char text[96];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %s %+04ld", year, monthNumber, day, clock, zone);
    std::strcpy(out, text);
}

// Returns the byte offset of the first occurrence, or -1; an empty pattern is found at 0.
std::int64_t TypV2Utils::possubstring(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return -1;
    const char* found = std::strstr(text, pattern);
    return found == nullptr ? -1 : found - text;
}

// Searches only the first length bytes, beginning at start, so text need not end in a zero byte. A
// text byte matches when it equals the pattern byte or differs from it by 32 either way, the ASCII
// distance between cases: 'C' (67) matches 'c' (99). The offset returned counts from the beginning
// of text, not from start.
std::int64_t TypV2Utils::possubstringsimplenocase(const char* text, std::int64_t length, std::int64_t start,
                                                  const char* pattern) {
    if (text == nullptr || pattern == nullptr || start < 0 || length < 0) return -1;
    auto patternLength = static_cast<std::int64_t>(std::strlen(pattern));
    if (patternLength > length) return -1;
    // The last place the pattern can start: compared, never added to.
    const std::int64_t last = length - patternLength;
    for (std::int64_t at = start; at <= last; ++at) {
        std::int64_t i = 0;
        for (; i < patternLength; ++i) {
            int t = static_cast<unsigned char>(text[at + i]);
            int p = static_cast<unsigned char>(pattern[i]);
            if (t != p && t != p + 32 && (t + 32) % 256 != p) break;
        }
        if (i == patternLength) return at;
    }
    return -1;
}

// Finds the occurrence-th <tag>value</tag> pair at or after start, counting from 1, and copies its
// value with a terminator. Only the first thousand pairs are examined. An occurrence below 1, or
// past the last pair, gives kXmlNotFound, as does an opening tag without a closing one. The
// opening tag must match exactly, so "<a x=1>" is not found as "<a>".
TypV2ErrorCode TypV2Utils::ExtractSmallValueFromXMLLight(const char* xml, const char* tag, std::int64_t occurrence,
                                                         char* out, std::int64_t start, std::int64_t maximum) {
    if (xml == nullptr || tag == nullptr || out == nullptr) return ZorErr::kXmlNotFound;
    // out holds maximum + 1 bytes: a negative maximum leaves room for no value.
    if (maximum < 0) return ZorErr::kXmlTooLong;
    std::string_view text(xml);
    if (start < 0 || static_cast<std::size_t>(start) >= text.size()) return ZorErr::kXmlNotFound;
    const std::string open = std::string("<") + tag + ">";
    const std::string close = std::string("</") + tag + ">";
    std::size_t position = static_cast<std::size_t>(start);
    for (std::int64_t count = 1; count <= 1000; ++count) {
        std::size_t begin = text.find(open, position);
        if (begin == std::string_view::npos) return ZorErr::kXmlNotFound;
        std::size_t valueStart = begin + open.size();
        std::size_t end = text.find(close, valueStart);
        if (end == std::string_view::npos) return ZorErr::kXmlNotFound;
        std::size_t valueLength = end - valueStart;
        position = end + close.size();
        if (count == occurrence) {
            // With maximum 4, the value of <id>12345</id> (5 bytes) is refused with kXmlTooLong;
            // with maximum 5 it is copied into out's 6 bytes.
            if (maximum != 0 && static_cast<std::uint64_t>(maximum) < valueLength) return ZorErr::kXmlTooLong;
            std::memcpy(out, xml + valueStart, valueLength);
            out[valueLength] = '\0';
            return ZorErr::kOk;
        }
    }
    return ZorErr::kXmlNotFound;
}

// Takes the first part marked "Content-Disposition: attachment" (case ignored), skips to the first
// blank line after the marker, and Base64-decodes everything up to the next " --". On any failure
// *buffer stays null and *bufferLength stays 0. A null text finds no marker and gives
// kNoAttachment.
TypV2ErrorCode TypV2Utils::ExtractFirstPJFromMime(const char* text, std::int64_t length, std::uint8_t** buffer,
                                                  std::int64_t* bufferLength) {
    if (buffer == nullptr || bufferLength == nullptr) return ZorErr::kNullOutput;
    *buffer = nullptr;
    *bufferLength = 0;
    if (length < 0) return ZorErr::kNullText;
    std::int64_t disposition = possubstringsimplenocase(text, length, 0, "Content-Disposition: attachment");
    if (disposition < 0) return ZorErr::kNoAttachment;
    // The blank line must be two LF bytes; a part whose header ends in CR LF CR LF contains no
    // "\n\n" and is reported as having no attachment.
    std::int64_t blank = possubstringsimplenocase(text, length, disposition, "\n\n");
    if (blank < 0) return ZorErr::kNoAttachment;
    std::int64_t payload = blank + 2;
    std::int64_t end = possubstringsimplenocase(text, length, payload, " --");
    if (end < 0) return ZorErr::kNoAttachment;
    std::int64_t payloadLength = end - payload;
    if (payloadLength < 1) return ZorErr::kEmptyAttachment;
    const auto encodedLength = static_cast<std::size_t>(payloadLength);
    SecretBuffer decoded;
    std::size_t decodedLength = 0;
    // The decoder's limit is the encoded length, which a decoded result cannot exceed, since four
    // characters give at most three bytes.
    const TypV2ErrorCode result =
        base64::decode(std::string_view(text + payload, encodedLength), encodedLength, decoded, decodedLength);
    if (result != ZorErr::kOk) return result;
    // The caller's copy, released with free.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(decodedLength + 1));
    if (copy == nullptr) return ZorErr::kMemory;
    // The extra byte copied is the zero the decoder places behind its bytes, so the caller's
    // buffer also reads as a terminated text.
    std::memcpy(copy, decoded.data(), decodedLength + 1);
    *buffer = copy;
    *bufferLength = static_cast<std::int64_t>(decodedLength);
    return ZorErr::kOk;
}

// out needs room for the part before the first '@' plus a terminator, at most 256 bytes because
// longer addresses are refused. Without an '@', the whole address is copied.
TypV2ErrorCode TypV2Utils::extractprefixemail(const char* address, char* out) {
    if (address == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    std::size_t length = std::strlen(address);
    if (length >= 256) return ZorErr::kAddressTooLong;
    const char* at = std::strchr(address, '@');
    std::size_t prefix = at == nullptr ? length : static_cast<std::size_t>(at - address);
    std::memcpy(out, address, prefix);
    out[prefix] = '\0';
    return ZorErr::kOk;
}

// Copies what follows the first '@', or the empty text when there is none: "a@b@c" gives "b@c".
TypV2ErrorCode TypV2Utils::extractdomainemail(const char* address, char* out) {
    if (address == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    if (std::strlen(address) >= 256) return ZorErr::kAddressTooLong;
    const char* at = std::strchr(address, '@');
    std::strcpy(out, at == nullptr ? "" : at + 1);
    return ZorErr::kOk;
}

// An empty suffix always matches; the result is 1 or 0.
int TypV2Utils::endwith(const char* text, const char* suffix) {
    if (text == nullptr || suffix == nullptr) return 0;
    std::size_t t = std::strlen(text), s = std::strlen(suffix);
    return s <= t && std::memcmp(text + t - s, suffix, s) == 0 ? 1 : 0;
}

// Only the digits 0 to 9 pass: "", "-1" and "1.5" all give 0.
int TypV2Utils::isnumericsstring(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return 0;
    return 1;
}

// A null or empty domain counts as one of the service's and gives 1; a domain of 256 characters or
// more never does. The domain is lowercased in a copy. It matches when it contains any listed
// name, begins with the leading text, or begins with the prefix and ends with one of the suffixes.
// The list's own entries are compared as stored.
int TypV2Utils::isZorvanelDomain(const char* domain) {
    if (domain == nullptr) return 1;
    std::size_t length = std::strlen(domain);
    if (length >= 256) return 0;
    if (length == 0) return 1;
    std::string lowered(domain);
    stringhelpers::lowerCase(lowered.data(), static_cast<std::int64_t>(lowered.size()));
    const LibrarySettings::ServiceDomainList list = LibrarySettings::serviceDomainList();
    for (const std::string& name : list.contained)
        if (lowered.find(name) != std::string::npos) return 1;
    if (!list.leading.empty() && lowered.starts_with(list.leading)) return 1;
    if (!list.prefix.empty() && lowered.starts_with(list.prefix))
        for (const std::string& suffix : list.suffixes)
            if (lowered.ends_with(suffix)) return 1;
    return 0;
}

// Uses at most the first 32 bytes of the pass phrase and replaces each of the characters #$&*-=@
// with '_'. It hashes the result with SHA-512 (the last argument 0 selects SHA-512 over SHA-384)
// and writes the first 32 of the 64 digest bytes as 64 uppercase hex digits, so out needs 65
// bytes. Phrases that differ only in those characters, or only after the 32nd byte, give the same
// password.
TypV2ErrorCode TypV2Utils::BuildHexPassword(const char* passPhrase, char* out) {
    if (passPhrase == nullptr) return ZorErr::kNullInput;
    if (*passPhrase == '\0') return ZorErr::kEmpty;
    if (out == nullptr) return ZorErr::kNullOutput;
    SecretBuffer phrase(32);
    SecretBuffer digest(64);
    if (!phrase.valid() || !digest.valid()) return ZorErr::kMemory;
    std::size_t length = strnlen(passPhrase, 32);
    std::memcpy(phrase.data(), passPhrase, length);
    for (std::size_t i = 0; i < length; ++i)
        if (std::strchr("#$&*-=@", phrase.chars()[i]) != nullptr) phrase.chars()[i] = '_';
    mbedtls_sha512_ret(phrase.data(), length, digest.data(), 0);
    Hexadecimalise(digest.data(), 32, out);
    return ZorErr::kOk;
}

// Appends length bytes of text at *position and advances it. With capacity 10 and *position 6,
// three bytes fit: they go to 6 through 8, the terminator to 9, and *position becomes 9. Four
// bytes give kNoRoom and leave the buffer unchanged.
TypV2ErrorCode TypV2Utils::Concatenate(char* buffer, const char* text, std::int64_t length, std::int64_t* position,
                                       std::int64_t capacity) {
    if (buffer == nullptr) return ZorErr::kNullBufferArg;
    if (text == nullptr || position == nullptr) return ZorErr::kNullInput;
    if (*position < 0 || length < 0) return ZorErr::kNullText;
    if (length == 0) return ZorErr::kOk;
    // The text and a zero byte must fit behind *position; compared with what
    // is left of the capacity, so that no sum can overflow.
    if (*position >= capacity || length >= capacity - *position) return ZorErr::kNoRoom;
    std::memcpy(buffer + *position, text, static_cast<std::size_t>(length));
    *position += length;
    buffer[*position] = '\0';
    return ZorErr::kOk;
}

// Replaces each LF with CR in place; nothing is inserted, so the length stays the same.
void TypV2Utils::Convert0Ato0D(char* buffer, std::int64_t length) {
    if (buffer == nullptr) return;
    for (std::int64_t i = 0; i < length; ++i)
        if (buffer[i] == '\n') buffer[i] = '\r';
}

// Writes "YYYY-MM-DD HH:MM:SS" in local time, 19 characters and a terminator; out keeps its
// content when the time is unavailable.
void TypV2Utils::GetSQLDateTime(char* out) {
    std::tm now{};
    if (out == nullptr || !localNow(&now)) return;
    std::sprintf(out, "%d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                 now.tm_min, now.tm_sec);
}

// Writes the years since 1800: tm_year is 124 in 2024, so the extension is "224".
// GetKeyFilenameExtensionV1 writes tm_year itself, "124" for the same year.
void TypV2Utils::GetKeyFilenameExtensionV2(char* out) {
    std::tm now{};
    if (out == nullptr || !localNow(&now)) return;
    std::sprintf(out, "%d", now.tm_year + 100);
}

void TypV2Utils::GetKeyFilenameExtensionV1(char* out) {
    std::tm now{};
    if (out == nullptr || !localNow(&now)) return;
    std::sprintf(out, "%d", now.tm_year);
}

// Returns 0 when the local time is unavailable.
int TypV2Utils::GetCurrentYear() {
    std::tm now{};
    return localNow(&now) ? now.tm_year + 1900 : 0;
}

// The null checks run in turn and the last failing one is reported, so a null array gives
// kNullBuffer whatever else is null. "a,b" with a capacity of 5 stores "a" and "b" and returns
// kOk. Two adjacent separators give an empty element, and an empty text stores nothing.
TypV2ErrorCode TypV2Utils::GetElementsFromList(const char* text, char separator, char** array, std::int64_t* count) {
    TypV2ErrorCode result = ZorErr::kOk;
    if (text == nullptr) result = ZorErr::kNullInput;
    if (count == nullptr) result = ZorErr::kNullLength;
    if (array == nullptr) result = ZorErr::kNullBuffer;
    if (result != ZorErr::kOk) return result;
    const std::int64_t capacity = *count;
    std::int64_t stored = 0;
    std::size_t length = std::strlen(text);
    std::size_t elementStart = 0;
    for (std::size_t i = 0; i < length; ++i) {
        bool last = i + 1 == length;
        if (!last && text[i] != separator) continue;
        std::size_t elementLength = last ? i + 1 - elementStart : i - elementStart;
        // A capacity of 0 or less stops at the first element with kListFull.
        if (stored >= capacity) {  // never store beyond the array
            result = ZorErr::kListFull;
            break;
        }
        // calloc zero-fills, so the copy below is terminated; each element is released with free,
        // as FreeElementsListContent does.
        char* element = static_cast<char*>(std::calloc(elementLength + 1, 1));
        if (element == nullptr) {
            result = ZorErr::kMemory;
            break;
        }
        std::memcpy(element, text + elementStart, elementLength);
        array[stored++] = element;
        elementStart = i + 1;
        // Filling the array stops the split with kListFull even when the element just stored was
        // the text's last: "a,b" with a capacity of 2 stores both and still returns kListFull.
        // Elements already stored stay the caller's to free on every return.
        if (stored == capacity) {
            result = ZorErr::kListFull;
            break;
        }
    }
    *count = stored;
    return result;
}

void TypV2Utils::hexdump(const std::uint8_t* bytes, std::int64_t count) { hexdump2(bytes, count, 0); }

void TypV2Utils::indent(int level) {
    for (int i = 0; i < level; ++i) emit("       ");
}

// Prints count at the given indentation, then rows of 32 bytes. Each row shows its offset in hex
// and decimal, then the bytes as unpadded hex (0x0A prints as "A"), and below them the printable
// ASCII characters with '.' for the rest. Null bytes print as an empty dump.
void TypV2Utils::hexdump2(const std::uint8_t* bytes, std::int64_t count, int level) {
    if (bytes == nullptr) count = 0;
    indent(level);
    emit("dump %d Byte(s)\n", static_cast<int>(count));
    for (std::int64_t run = 0, end = 0; run < count; run = end) {
        end = run + std::min<std::int64_t>(32, count - run);
        emit("\n");
        indent(level);
        emit("%#08X %08d ", static_cast<unsigned>(run), static_cast<int>(run));
        for (std::int64_t i = run; i < end; ++i) emit("%X ", bytes[i]);
        emit("\n");
        indent(level);
        emit("                  ");
        for (std::int64_t i = run; i < end; ++i) {
            if (bytes[i] >= ' ' && bytes[i] <= '~')
                emit("%c  ", bytes[i]);
            else
                emit(".  ");
        }
    }
    emit("\n\n");
}
