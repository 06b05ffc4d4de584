// A mail subject as encoded words ("=?utf-8?B?...?="), cut so that no word
// splits a UTF-8 character.

#include "mime/MimeTextEncoders.h"

#include "TypV2ErrorCode.h"
#include "core/Base64.h"
#include "core/SecretBuffer.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kChunkTarget = 33;  // a chunk ends at the next character start from here on
constexpr std::size_t kChunkMaximum = 40;

bool continuesCharacter(unsigned char c) { return (c & 0xC0) == 0x80 || (c & 0xF8) == 0xF8; }

}  // namespace

TypV2ErrorCode MimeText::subjectWords(std::string_view subject, SecretString& words) {
    words.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(subject.data());
    const std::size_t length = subject.size();
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // start, length
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t held = i - start;
        const bool joins = held < kChunkTarget || continuesCharacter(bytes[i]) || i + 1 == length;
        if (!joins) {
            chunks.emplace_back(start, held);
            start = i;
        } else if (held + 1 > kChunkMaximum) {
            return ZorErr::kSubjectChunk;
        }
    }
    if (length > start) chunks.emplace_back(start, length - start);

    // The subject of a read message is decrypted text: its copies are wiped
    // when released.
    for (const auto& [chunkStart, chunkLength] : chunks) {
        SecretString encoded;
        const TypV2ErrorCode result = base64::encode(bytes + chunkStart, chunkLength, encoded);
        if (result != ZorErr::kOk) return result;
        if (!words.empty()) words += ' ';
        words += "=?utf-8?B?";
        words += encoded;
        words += "?=\r\n";
    }
    return ZorErr::kOk;
}

TypV2ErrorCode MimeText::foldSubject(const char* subject, char* out, int64_t capacity) {
    if (subject == nullptr) return ZorErr::kNoPointer;
    if (out == nullptr) return ZorErr::kNullOutput;
    if (capacity <= 0) return ZorErr::kBadCapacity;
    out[0] = '\0';

    SecretString words;
    const TypV2ErrorCode result = subjectWords(subject, words);
    if (result != ZorErr::kOk) return result;
    // The words must fit the caller's buffer with their zero byte.
    if (words.size() >= static_cast<std::size_t>(capacity)) return ZorErr::kNoRoom;
    std::memcpy(out, words.c_str(), words.size() + 1);
    return ZorErr::kOk;
}
