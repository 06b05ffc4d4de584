// A mail subject as encoded words ("=?utf-8?B?...?="), cut so that no word
// splits a UTF-8 character.

#include "mime/MimeTextEncoders.h"

#include "TypV2ErrorCode.h"
#include "core/Base64.h"
#include "core/SecretBuffer.h"
#include "message/RoutingLimits.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

TypV2ErrorCode MimeText::subjectWords(std::string_view subject, SecretString& words) {
    words.clear();
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // start, length
    if (!routinglimits::cutSubject(subject,
                                   [&](std::size_t start, std::size_t length) { chunks.emplace_back(start, length); }))
        return ZorErr::kSubjectChunk;

    // The subject of a read message is decrypted text: its copies are wiped
    // when released.
    for (const auto& [chunkStart, chunkLength] : chunks) {
        SecretString encoded;
        const TypV2ErrorCode result = base64::encode(subject.data() + chunkStart, chunkLength, encoded);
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
