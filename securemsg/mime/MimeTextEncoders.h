#pragma once
// Text encoders of the MIME mail output: quoted-printable, subject words,
// header folding, hard line breaks and line-end rewriting. Those of the
// plain functions of securemsg.h (which give their buffers and result codes)
// are in MimeText; limiteemails and convertlftocrlf serve the library only.

#include "TypV2ErrorCode.h"
#include "core/SecretBuffer.h"

#include <cstdint>
#include <string>
#include <string_view>

// Inserts CR LF after every comma, and a blank unless one follows already
// (the buffer needs 3 more bytes per comma); the result means nothing.
int64_t limiteemails(char* text);
// Writes CR before every LF (the buffer needs 1 more byte per LF).
void convertlftocrlf(char* text);

namespace MimeText {

constexpr int64_t kLineLimit = 78;

// "=XY" and a zero byte for one byte; returns 0.
int64_t charToQuotedHex(unsigned char byte, char* out);
// The quoted-printable form of length bytes in a new text (malloc, released
// with Zorv2FreeNativePtrStr), the first line ending after firstLineLimit
// characters and later ones after 75.
TypV2ErrorCode encodeQuotedPrintable(const unsigned char* data, int64_t length, char** out, int64_t* outLength,
                                     uint64_t firstLineLimit = kLineLimit);
// A subject as encoded words of whole characters (at most 40 bytes, so at
// most 68 characters a word), each ending in CR LF, every word but the first
// after a blank: the folded lines of a Subject header.
TypV2ErrorCode subjectWords(std::string_view subject, SecretString& words);
// The same words within capacity bytes.
TypV2ErrorCode foldSubject(const char* subject, char* out, int64_t capacity);
// Header folding in place: a fold (CR LF and a blank) once a line holds
// firstLimit characters, later ones at 78.
TypV2ErrorCode foldInPlace(char* text, int64_t firstLimit = kLineLimit);
// A hard line break (CR LF, or CR alone) after every 78 characters of a line.
void breakLongLines(char* text);
void breakLongLinesCR(char* text);
// Removes every CR and LF in place; returns 0.
int64_t removeLineEnds(char* text);

// True when no line of text (lines end at CR or LF) is longer than a
// mail line (routinglimits::kMailLineLimit).
bool linesFitMail(std::string_view text);

// The same folding as foldInPlace and limiteemails, on a copy (the
// address list, decrypted text, in storage that is wiped when released).
std::string folded(std::string_view text, int64_t firstLimit);
SecretString foldedAddressList(std::string_view text);

}  // namespace MimeText
