// Folding of header lines and address lists, hard line breaks and line-end
// rewriting. Each rewrite runs once to count and once to write (TextRewrite).

#include "mime/MimeTextEncoders.h"
#include "TypV2ErrorCode.h"

#include "message/RoutingLimits.h"
#include "mime/TextRewrite.h"

#include <cstdint>

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Header folding: the first fold comes when the count of characters since
// the last line end reaches firstLimit, later ones at 78; a fold (CR LF and
// a blank) is never put before a line end or at the very end.
template <typename Sink>
void fold(const char* text, std::int64_t firstLimit, Sink& out) {
    std::int64_t count = 0;
    bool foldedOnce = false;
    for (const char* c = text; *c != '\0'; ++c) {
        out.put(*c);
        count = isLineEnd(*c) ? 0 : count + 1;
        const std::int64_t limit = foldedOnce ? MimeText::kLineLimit : firstLimit;
        if (count > 0 && count >= limit && c[1] != '\0' && !isLineEnd(c[1])) {
            out.put("\r\n ", 3);
            count = 0;
            foldedOnce = true;
        }
    }
}

template <typename Sink>
void breakLines(const char* text, const char* lineBreak, std::size_t breakLength, Sink& out) {
    std::int64_t count = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        out.put(*c);
        count = isLineEnd(*c) ? 0 : count + 1;
        if (count >= MimeText::kLineLimit && c[1] != '\0') {
            out.put(lineBreak, breakLength);
            count = 0;
        }
    }
}

template <typename Sink>
void breakAddressList(const char* text, Sink& out) {
    for (const char* c = text; *c != '\0'; ++c) {
        out.put(*c);
        if (*c != ',') continue;
        out.put("\r\n", 2);
        if (c[1] != ' ') out.put(' ');
    }
}

template <typename Sink>
void crBeforeLf(const char* text, Sink& out) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') out.put('\r');
        out.put(*c);
    }
}

// The rewritten copy of text; the copy of the text taken on the way is
// wiped when released.
template <typename Text, typename Rewrite>
Text rewritten(std::string_view text, Rewrite rewrite) {
    const SecretString source(text);
    TextRewrite::CountSink counter;
    rewrite(source.c_str(), counter);
    Text result(counter.count, '\0');
    TextRewrite::BufferSink writer{result.data()};
    rewrite(source.c_str(), writer);
    return result;
}

}  // namespace

TypV2ErrorCode MimeText::foldInPlace(char* text, int64_t firstLimit) {
    return TextRewrite::inPlace(text, [firstLimit](const char* t, auto& out) { fold(t, firstLimit, out); })
               ? ZorErr::kOk
               : ZorErr::kMemory;
}

void MimeText::breakLongLines(char* text) {
    TextRewrite::inPlace(text, [](const char* t, auto& out) { breakLines(t, "\r\n", 2, out); });
}

void MimeText::breakLongLinesCR(char* text) {
    TextRewrite::inPlace(text, [](const char* t, auto& out) { breakLines(t, "\r", 1, out); });
}

int64_t MimeText::removeLineEnds(char* text) {
    if (text == nullptr) return 0;
    char* out = text;
    for (const char* c = text; *c != '\0'; ++c)
        if (!isLineEnd(*c)) *out++ = *c;
    *out = '\0';
    return 0;
}

int64_t limiteemails(char* text) {
    return TextRewrite::inPlace(text, [](const char* t, auto& out) { breakAddressList(t, out); }) ? ZorErr::kOk
                                                                                                  : ZorErr::kMemory;
}

void convertlftocrlf(char* text) {
    TextRewrite::inPlace(text, [](const char* t, auto& out) { crBeforeLf(t, out); });
}

bool MimeText::linesFitMail(std::string_view text) {
    std::size_t column = 0;
    for (char c : text) {
        column = isLineEnd(c) ? 0 : column + 1;
        if (column > routinglimits::kMailLineLimit) return false;
    }
    return true;
}

std::string MimeText::folded(std::string_view text, int64_t firstLimit) {
    return rewritten<std::string>(text, [firstLimit](const char* t, auto& out) { fold(t, firstLimit, out); });
}

SecretString MimeText::foldedAddressList(std::string_view text) {
    return rewritten<SecretString>(text, [](const char* t, auto& out) { breakAddressList(t, out); });
}
