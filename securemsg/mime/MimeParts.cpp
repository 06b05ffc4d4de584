// The body of the mail from a red block tree: the flat text of its "TEXT"
// blocks, one Base64 part per "PJ" block, and the part boundary.

#include "mime/MimeMailOutput.h"

#include "blocks/TypV2BlockCell.h"
#include "core/LibraryObject.h"
#include "core/SecretBuffer.h"
#include "core/SecureRandom.h"
#include "core/StringHelpers.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "mime/MimeTextEncoders.h"
#include "core/Base64.h"
#include "core/MakeObject.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kFirstBase64Line = 65;
constexpr std::size_t kBase64Line = 64;
constexpr char kTextSeparator[] = "------- Autre section texte -----\n";

bool isNamed(TypV2BlockCell* block, const char* name) {
    char blockName[8] = {0};
    return block->GetBlockName(blockName) == ZorErr::kOk && std::strcmp(blockName, name) == 0;
}

// Visits a block, then the whole chain of blocks that follow it at its
// level, and only then its sub-blocks (each the same way). Kept on a heap
// stack: a hostile tree may hold long chains. Stops at the first failure.
template <typename Visit>
TypV2ErrorCode forEachBlock(TypV2BlockCell* root, Visit visit) {
    std::vector<TypV2BlockCell*> pending;
    if (root != nullptr) pending.push_back(root);
    while (!pending.empty()) {
        TypV2BlockCell* block = pending.back();
        pending.pop_back();
        TypV2ErrorCode result = visit(block);
        if (result != ZorErr::kOk) return result;
        if (TypV2BlockCell* sub = block->GetSubBlock()) pending.push_back(sub);
        if (TypV2BlockCell* next = block->GetNextBlock()) pending.push_back(next);
    }
    return ZorErr::kOk;
}

// The file name of an attachment: "<N>" inside "<AT>" of its XML fork (Base64
// of the name's UTF-8 bytes), without line ends; empty without XML fork.
// Names are decrypted text: every copy lives in storage wiped on release.
TypV2ErrorCode attachmentName(TypV2Utils& utils, TypV2BlockCell* block, SecretString& name) {
    name.clear();
    char* xml = nullptr;
    TypV2ErrorCode result = block->GetXMLForkCopy(&xml);
    if (result != ZorErr::kOk || xml == nullptr) return result;
    // Read whole: the builders take names of up to 512 bytes, whose Base64
    // is longer than any fixed limit here would have to be; the XML fork
    // bounds them.
    const std::size_t room = std::strlen(xml) + 1;
    SecretChars description(room, '\0');
    SecretChars value(room, '\0');
    result = utils.ExtractSmallValueFromXMLLight(xml, "AT", 1, description.data(), 0, 0);
    if (result == ZorErr::kOk)
        result = utils.ExtractSmallValueFromXMLLight(description.data(), "N", 1, value.data(), 0, 0);
    stringhelpers::wipeAndFree(xml, static_cast<int64_t>(std::strlen(xml)));
    if (result != ZorErr::kOk) return result;
    MimeText::removeLineEnds(value.data());
    name = value.data();
    return ZorErr::kOk;
}

// The name's own bytes, from its Base64 text.
TypV2ErrorCode decodedName(const SecretString& encoded, SecretString& name) {
    name.clear();
    if (encoded.empty()) return ZorErr::kOk;
    SecretBuffer bytes;
    std::size_t length = 0;
    const TypV2ErrorCode result = base64::decode(encoded, encoded.size(), bytes, length);
    if (result != ZorErr::kOk) return result;
    name.assign(bytes.chars(), length);
    return ZorErr::kOk;
}

// One encoded word appended to line; the coder's failure (no memory) is
// the caller's, and the line is then incomplete.
TypV2ErrorCode appendEncodedWord(std::string_view bytes, SecretString& line) {
    SecretString coded;
    const TypV2ErrorCode result = base64::encode(bytes.data(), bytes.size(), coded);
    if (result != ZorErr::kOk) return result;
    line.append("=?utf-8?B?").append(coded).append("?=");
    return ZorErr::kOk;
}

// The bytes of one character: a lead byte and the continuation bytes
// (10xxxxxx) behind it, at most four bytes in all.
std::size_t characterEnd(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && end - at < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return end;
}

// A header line whose quoted parameter value is the file name, head being
// the line up to and with the opening quote. The name is written as encoded
// words that each hold whole characters, and the line is folded only between
// two words, never inside one: every line holds at most 78 characters, and a
// mail reader joins the words back into the name's exact bytes. The line is
// appended to text only when it is whole.
TypV2ErrorCode appendNameParameterLine(std::string_view head, std::string_view name, MailText& text) {
    constexpr std::size_t kLineLimit = 78;
    constexpr std::size_t kWordFrame = 12;  // "=?utf-8?B?" and "?="
    SecretString line(head);
    std::size_t column = head.size();
    std::size_t at = 0;
    do {
        std::size_t end = at;
        while (end < name.size()) {
            const std::size_t next = characterEnd(name, end);
            const std::size_t width = kWordFrame + 4 * ((next - at + 2) / 3) + (next == name.size() ? 1 : 0);
            // The first character of a word always goes in: a word of one
            // character fits any line, even the first.
            if (end > at && column + width > kLineLimit) break;
            end = next;
        }
        if (const TypV2ErrorCode failed = appendEncodedWord(name.substr(at, end - at), line)) return failed;
        at = end;
        if (at < name.size()) {
            line += "\r\n ";
            column = 1;
        }
    } while (at < name.size());
    line += "\"\r\n";
    text.append(line);
    return ZorErr::kOk;
}

// The coded copy of the attachment's bytes is wiped when it goes.
TypV2ErrorCode appendBase64Lines(const std::uint8_t* data, std::size_t length, MailText& text) {
    SecretString encoded;
    const TypV2ErrorCode result = base64::encode(data, length, encoded);
    if (result != ZorErr::kOk) return result;
    const std::size_t written = encoded.size();
    std::size_t line = kFirstBase64Line;
    for (std::size_t start = 0; start < written; start += line, line = kBase64Line) {
        const std::size_t take = std::min(line, written - start);
        text.append(encoded.data() + start, take);
        if (take == line) text.append("\r\n");
    }
    text.append("\r\n");
    return ZorErr::kOk;
}

}  // namespace

TypV2ErrorCode MimeMail::collectFlatText(TypV2BlockCell* block, MailText& text) {
    return forEachBlock(block, [&](TypV2BlockCell* current) -> TypV2ErrorCode {
        if (!isNamed(current, "TEXT")) return ZorErr::kOk;
        char* data = nullptr;
        TypV2ErrorCode result = current->GetTextFromData(&data);
        if (result != ZorErr::kOk) return result;
        if (data == nullptr) return ZorErr::kOk;
        if (*data != '\0') {
            if (!text.empty()) text.append(kTextSeparator);
            text.append(data);
        }
        stringhelpers::wipeAndFree(data, static_cast<int64_t>(current->GetDataForkLen()));
        return text.ok() ? ZorErr::kOk : ZorErr::kMemory;
    });
}

TypV2ErrorCode MimeMail::collectAttachmentParts(TypV2Utils& utils, TypV2BlockCell* block, std::string_view boundary,
                                                MailText& text) {
    return forEachBlock(block, [&](TypV2BlockCell* current) -> TypV2ErrorCode {
        if (!isNamed(current, "PJ")) return ZorErr::kOk;
        SecretString encodedName;
        TypV2ErrorCode result = attachmentName(utils, current, encodedName);
        if (result != ZorErr::kOk) return result;
        const std::uint8_t* data = current->GetDataForkPtr();
        const std::uint64_t length = current->GetDataForkLen();
        if (data == nullptr || length == 0) return ZorErr::kOk;
        SecretString name;
        result = decodedName(encodedName, name);
        if (result != ZorErr::kOk) return result;

        text.append("\r\n--");
        text.append(boundary);
        text.append("\r\nContent-Transfer-Encoding: base64\r\n");
        result = appendNameParameterLine("Content-Type: application/octet-stream; name=\"", name, text);
        if (result == ZorErr::kOk)
            result = appendNameParameterLine("Content-Disposition: attachment; filename=\"", name, text);
        if (result != ZorErr::kOk) return result;
        text.append("\r\n");
        result = appendBase64Lines(data, static_cast<std::size_t>(length), text);
        if (result != ZorErr::kOk) return result;
        return text.ok() ? ZorErr::kOk : ZorErr::kMemory;
    });
}

TypV2ErrorCode MimeMail::drawBoundary(char* out) {
    if (out == nullptr) return ZorErr::kNullInput;
    // The sender of a message must not guess the boundary (a text line made
    // of it would start a part of the sender's choosing): the letters come
    // from the secure source, each byte below 234 (9 x 26) giving one letter.
    // A source that gives no bytes leaves out empty.
    out[0] = '\0';
    SecureRandom random;
    std::size_t filled = 0;
    unsigned char bytes[64];
    while (filled < kBoundaryLength) {
        if (const TypV2ErrorCode failed = random.fill(bytes, sizeof bytes)) {
            out[0] = '\0';
            return failed;
        }
        for (std::size_t i = 0; i < sizeof bytes && filled < kBoundaryLength; ++i)
            if (bytes[i] < 234) out[filled++] = static_cast<char>('A' + bytes[i] % 26);
    }
    out[kBoundaryLength] = '\0';
    return ZorErr::kOk;
}

TypV2ErrorCode MimeMail::flatTextOfRedTree(TypV2BlockCell* block, char** text) {
    if (text == nullptr) return ZorErr::kNullInput;
    MailText collected;
    if (*text != nullptr) collected.append(*text);
    TypV2ErrorCode result = collectFlatText(block, collected);
    if (result != ZorErr::kOk) return result;
    if (!collected.ok() || !replaceLibraryText(text, collected)) return ZorErr::kMemory;
    return ZorErr::kOk;
}

TypV2ErrorCode MimeMail::attachmentPartsOfRedTree(TypV2InstanceCreator& creator, TypV2BlockCell* block, char** text,
                                                  const char* boundary) {
    if (text == nullptr || boundary == nullptr) return ZorErr::kNullInput;
    LibraryObject<TypV2Utils> utils;
    if (const TypV2ErrorCode made = makeObject(&creator, utils); made != ZorErr::kOk) return made;
    MailText collected;
    if (*text != nullptr) collected.append(*text);
    // The parts written before a failure stay in the text, except when
    // memory ran out: the text is then left as it was.
    TypV2ErrorCode result = collectAttachmentParts(*utils.get(), block, boundary, collected);
    if (result == ZorErr::kMemory || !collected.ok() || !replaceLibraryText(text, collected)) return ZorErr::kMemory;
    return result;
}
