// A red block tree (routing, text and attachment blocks of a read message)
// as one Internet mail text with CR LF line ends.

#include "mime/MimeMailOutput.h"

#include "blocks/TypV2BlockCell.h"
#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "core/OwnedBytes.h"
#include "core/StringHelpers.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "mime/MimeTextEncoders.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr int kBoundaryDraws = 16;

std::size_t occurrences(std::string_view text, std::string_view pattern) {
    std::size_t count = 0;
    for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) ++count;
    return count;
}

}  // namespace

TypV2ErrorCode MimeMail::buildMail(TypV2Utils& utils, TypV2BlockCell* tree, TypV2BlockCell* routing,
                                   const char* extraHeaderLines, bool foldSubject, const BoundarySource& source,
                                   MailText& mail) {
    mail.clear();
    // A routing whose header cannot be built leaves the mail without header
    // lines of its own; it is no failure of the conversion. Memory that runs
    // out on the way is one, and so is a value that does not fit its lines (a
    // subject beyond the folding room, one that cannot be cut into words, is
    // no Base64 or holds a zero byte, an over-long message id, an address or
    // an extra line that would make a line longer than a mail line): no mail
    // goes without the lines it should have, and none that a mail server
    // would refuse.
    if (extraHeaderLines != nullptr && !MimeText::linesFitMail(extraHeaderLines)) return ZorErr::kAddressTooLong;
    MailText header;
    char* routXml = nullptr;
    if (routing->GetXMLForkCopy(&routXml) == ZorErr::kMemory) return ZorErr::kMemory;
    if (routXml != nullptr) {
        const TypV2ErrorCode built = buildHeader(utils, routXml, foldSubject, header);
        stringhelpers::wipeAndFree(routXml, static_cast<int64_t>(std::strlen(routXml)));
        if (built == ZorErr::kMemory || built == ZorErr::kNoRoom || built == ZorErr::kSubjectChunk ||
            built == ZorErr::kBase64 || built == ZorErr::kTextHasZeroByte || built == ZorErr::kXmlTooLong ||
            built == ZorErr::kAddressTooLong)
            return built;
        if (built != ZorErr::kOk) header.clear();
    }

    MailText flat;
    TypV2ErrorCode result = collectFlatText(tree, flat);
    if (result != ZorErr::kOk) return result;
    // The quoted-printable form of the collected text, wiped when it goes away.
    char* quotedText = nullptr;
    int64_t quotedLength = 0;
    result = MimeText::encodeQuotedPrintable(reinterpret_cast<const unsigned char*>(flat.c_str()),
                                             static_cast<int64_t>(flat.size()), &quotedText, &quotedLength);
    const WipedBytes<char> quotedOwner(quotedText, static_cast<std::size_t>(quotedLength));
    if (result != ZorErr::kOk) return result;
    const std::string_view quoted(quotedText != nullptr ? quotedText : "", static_cast<std::size_t>(quotedLength));

    // A boundary must stand nowhere but in the delimiter lines: a text line
    // or attachment bytes that held it would end a part early or forge one.
    // Each part writes its delimiter once, right after a line end.
    MailText parts;
    char boundaryText[kBoundaryLength + 1] = {0};
    std::string_view boundary;
    for (int draw = 0;; ++draw) {
        // A source that keeps repeating itself, or gives nothing, is a
        // random source that failed.
        if (draw == kBoundaryDraws) return ZorErr::kRandom;
        result = source(boundaryText);
        if (result != ZorErr::kOk) return result;
        boundary = std::string_view(boundaryText, std::strlen(boundaryText));
        if (boundary.empty()) return ZorErr::kRandom;
        parts.clear();
        result = collectAttachmentParts(utils, tree, boundary, parts);
        if (result != ZorErr::kOk) return result;
        if (!parts.ok()) return ZorErr::kMemory;
        const std::string delimiter = "\r\n--" + std::string(boundary) + "\r\nContent-Transfer-Encoding: base64\r\n";
        if (occurrences(quoted, boundary) == 0 &&
            occurrences(parts.view(), boundary) == occurrences(parts.view(), delimiter))
            break;
    }
    if (!header.ok() || !flat.ok()) return ZorErr::kMemory;

    mail.append(header.view());
    if (extraHeaderLines != nullptr && *extraHeaderLines != '\0') {
        mail.append(extraHeaderLines);
        mail.append("\r\n");
    }
    if (parts.empty()) {
        mail.append(
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8; format=flowed\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n");
        mail.append(quoted);
        mail.append("\r\n");
    } else {
        mail.append("Content-Type: multipart/mixed; boundary=\"");
        mail.append(boundary);
        mail.append("\"\r\nMIME-Version: 1.0\r\n\r\n--");
        mail.append(boundary);
        mail.append(
            "\r\nContent-Type: text/plain; charset=UTF8; format=flowed\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n");
        mail.append(quoted);
        mail.append("\r\n");
        mail.append(parts.view());
        mail.append("--");
        mail.append(boundary);
        mail.append("--\r\n");
    }
    return mail.ok() ? ZorErr::kOk : ZorErr::kMemory;
}

TypV2ErrorCode MimeMail::mailOfRedTree(TypV2InstanceCreator& creator, TypV2BlockCell* tree, char** out,
                                       const char* extraHeaderLines, int64_t foldSubjectFlag) {
    if (tree == nullptr) return ZorErr::kNoPointer;
    if (out == nullptr) return ZorErr::kNullOutput;
    // From here on the tree is ours and released on every path.
    LibraryObject<TypV2BlockCell> owned(tree);

    // A tree without routing block is no message: no mail, and no success.
    TypV2BlockCell* routing = tree->FindSubBlock("ROUT");
    if (routing == nullptr) return ZorErr::kXmlNotFound;

    LibraryObject<TypV2Utils> utils;
    if (const TypV2ErrorCode made = makeObject(&creator, utils); made != ZorErr::kOk) return made;

    // The caller owns the (still empty) mail text from here on, also when a
    // later step fails; when memory runs out or the random source gives no
    // boundary it gets no text at all.
    *out = nullptr;
    char* empty = static_cast<char*>(std::calloc(1, 1));
    if (empty == nullptr) return ZorErr::kMemory;
    *out = empty;

    TypV2ErrorCode result = ZorErr::kMemory;
    try {
        MailText mail;
        result = buildMail(
            *utils.get(), tree, routing, extraHeaderLines, (foldSubjectFlag & 1) != 0,
            [](char* boundary) -> TypV2ErrorCode { return drawBoundary(boundary); }, mail);
        if (result == ZorErr::kOk && !replaceLibraryText(out, mail)) result = ZorErr::kMemory;
    } catch (const std::bad_alloc&) {
        result = ZorErr::kMemory;
    }
    if (result == ZorErr::kMemory || result == ZorErr::kRandom) stringhelpers::freeText(out);
    return result;
}
