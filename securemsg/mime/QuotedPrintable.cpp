// Quoted-printable encoding of the message text.

#include "mime/MimeTextEncoders.h"

#include "TypV2ErrorCode.h"
#include "message/RoutingLimits.h"
#include "mime/TextRewrite.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uint64_t kLaterLineLimit = 75;
constexpr char kHexDigits[] = "0123456789ABCDEF";
// A byte gives at most three characters, and soft breaks add at most three
// more for every 24 bytes, besides two on the first line: a length beyond
// this has a text that no memory can hold.
constexpr std::int64_t kMaxLength = (INT64_MAX - 16) / 4;

// The encoder keeps the limit of the current line and the count of
// characters written on it. Literal characters may run one past the limit
// before the soft break; blanks and tabs cause a break only where the line
// would pass the longest mail line (998 characters with its "=").
template <typename Sink>
void encode(const unsigned char* data, std::int64_t length, std::uint64_t firstLineLimit, Sink& out) {
    std::uint64_t limit = firstLineLimit;
    std::uint64_t column = 0;
    auto softBreak = [&] {
        out.put("=\r\n", 3);
        column = 0;
        limit = kLaterLineLimit;
    };
    for (std::int64_t p = 0; p < length; ++p) {
        const unsigned char c = data[p];
        const bool followedByCrLf = p + 2 < length && data[p + 1] == '\r' && data[p + 2] == '\n';
        if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) {
            out.put(static_cast<char>(c));
            if (++column > limit) softBreak();
        } else if ((c == ' ' || c == '\t') && !followedByCrLf) {
            out.put(static_cast<char>(c));
            // A run of blanks may not make a line longer than a mail line:
            // its soft break then ends the line at the longest one allowed.
            if (++column + 1 >= routinglimits::kMailLineLimit) softBreak();
        } else if (c == '\r' && p + 1 < length && data[p + 1] == '\n') {
            out.put("\r\n", 2);
            column = 0;
            ++p;
        } else {
            if (column > limit || limit - column < 3) softBreak();
            const char encoded[3] = {'=', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
            out.put(encoded, 3);
            column += 3;
            if (column > limit) softBreak();
        }
    }
}

}  // namespace

int64_t MimeText::charToQuotedHex(unsigned char byte, char* out) {
    if (out == nullptr) return 0;
    out[0] = '=';
    out[1] = kHexDigits[byte >> 4];
    out[2] = kHexDigits[byte & 0x0F];
    out[3] = '\0';
    return 0;
}

TypV2ErrorCode MimeText::encodeQuotedPrintable(const unsigned char* data, int64_t length, char** out,
                                               int64_t* outLength, uint64_t firstLineLimit) {
    if (out == nullptr || outLength == nullptr) return ZorErr::kNullOutput;
    *out = nullptr;
    *outLength = 0;
    if (length < 0) return ZorErr::kNullText;
    if (data == nullptr) length = 0;
    if (length > kMaxLength) return ZorErr::kMemory;
    TextRewrite::CountSink counter;
    encode(data, length, firstLineLimit, counter);
    char* text = static_cast<char*>(std::malloc(counter.count + 1));
    if (text == nullptr) return ZorErr::kMemory;
    TextRewrite::BufferSink writer{text};
    encode(data, length, firstLineLimit, writer);
    text[writer.count] = '\0';
    *out = text;
    *outLength = static_cast<int64_t>(writer.count);
    return ZorErr::kOk;
}
