#pragma once
// MIME mail output of a red block tree: the work of the plain functions
// Zor2ConvertRedBlockToEml2, getHeaderMimeFromRoutXML,
// GetFlatTextFromRedBlock, GetMimePJFromRedBlock, GetMimeSeparator,
// convertaddressestomss and convertzorvanelsqldatetoemldate (securemsg.h
// gives their buffers and result codes). Each plain function makes its own
// instance creator and passes it here.

#include "TypV2ErrorCode.h"
#include "core/SecretBuffer.h"
#include "mime/MailText.h"

#include <functional>
#include <string>
#include <string_view>

class TypV2BlockCell;
class TypV2InstanceCreator;
class TypV2Utils;

namespace MimeMail {

constexpr std::size_t kBoundaryLength = 35;

// A comma-separated address list with blanks dropped and every address of
// the service's own domains moved to the gateway domain, joined by ", ".
SecretString convertAddresses(TypV2Utils& utils, std::string_view addresses);

// The value of a "Date" header line for a send date "YYYY-MM-DD hh:mm:ss"
// with an optional zone " +hhh" (whole hours; 2 when absent).
TypV2ErrorCode convertSendDate(const char* date, SecretString& out);

// Header lines (each ending in CR LF) from the routing XML.
TypV2ErrorCode buildHeader(TypV2Utils& utils, const char* routXml, bool foldSubject, MailText& out);

// Appends the data of every "TEXT" block reached from block.
TypV2ErrorCode collectFlatText(TypV2BlockCell* block, MailText& text);

// Appends one Base64 part per "PJ" block reached from block.
TypV2ErrorCode collectAttachmentParts(TypV2Utils& utils, TypV2BlockCell* block, std::string_view boundary,
                                      MailText& text);

// Writes a new boundary (kBoundaryLength letters and a zero byte); 0 or a
// failure code.
using BoundarySource = std::function<TypV2ErrorCode(char* out)>;

// The whole mail for a red tree that has a routing block. The boundary is
// drawn from source, and drawn again while the text or an attachment part
// holds it.
TypV2ErrorCode buildMail(TypV2Utils& utils, TypV2BlockCell* tree, TypV2BlockCell* routing, const char* extraHeaderLines,
                         bool foldSubject, const BoundarySource& source, MailText& mail);

// The texts of the plain functions. A text the library hands out is a new
// zero-terminated copy (malloc), released with Zorv2FreeNativePtrStr.

// *out: the header lines of the routing XML; bit 0 of foldSubjectFlag asks
// for the subject as folded encoded words.
TypV2ErrorCode headerText(TypV2InstanceCreator& creator, const char* routXml, char** out, int64_t foldSubjectFlag);
// convertAddresses into out (2048 bytes); a longer result is refused.
TypV2ErrorCode addressListText(TypV2InstanceCreator& creator, const char* addresses, char* out);
// convertSendDate into out (64 bytes).
TypV2ErrorCode sendDateText(const char* date, char* out);
// A new boundary of kBoundaryLength letters from the secure random source.
TypV2ErrorCode drawBoundary(char* out);
// *text (a text the library handed out, or null) with the flat text of the
// tree appended.
TypV2ErrorCode flatTextOfRedTree(TypV2BlockCell* block, char** text);
// *text (as above) with the attachment parts of the tree appended.
TypV2ErrorCode attachmentPartsOfRedTree(TypV2InstanceCreator& creator, TypV2BlockCell* block, char** text,
                                        const char* boundary);
// The whole mail of a red tree in *out; the tree is released on every path.
TypV2ErrorCode mailOfRedTree(TypV2InstanceCreator& creator, TypV2BlockCell* tree, char** out,
                             const char* extraHeaderLines, int64_t foldSubjectFlag);

}  // namespace MimeMail
