#pragma once
// Text encoders of the MIME mail output. The plain functions among them
// (quoted-printable, subject words, header folding, line-end removal) are
// declared in securemsg.h; these two are library functions.

#include "securemsg.h"

#include "core/SecretBuffer.h"

#include <string>
#include <string_view>

// Inserts CR LF after every comma, and a blank unless one follows already
// (the buffer needs 3 more bytes per comma); the result means nothing.
int64_t limiteemails(char* text);
// Writes CR before every LF (the buffer needs 1 more byte per LF).
void convertlftocrlf(char* text);

namespace MimeText {

// The same folding as limite78param and limiteemails, on a copy (the
// address list, decrypted text, in storage that is wiped when released).
std::string folded(std::string_view text, int64_t firstLimit);
SecretString foldedAddressList(std::string_view text);

}  // namespace MimeText
