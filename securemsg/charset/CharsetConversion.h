#pragma once
// Byte converters between MacRoman, Windows-1252 and UTF-8, the work of the
// character-set plain functions of securemsg.h (which give the sizes of
// their buffers). They keep no state and allocate nothing for their results.

#include "TypV2ErrorCode.h"

#include <cstdint>

namespace CharsetConversion {

// MacRoman to UTF-8, control characters other than tab and line ends as
// blanks; output holds 3 * inputLength + 1 bytes. Returns the bytes written.
int64_t macRomanToUtf8(const unsigned char* input, int64_t inputLength, unsigned char* output, int64_t* outputLength);
// MacRoman to Windows-1252 with CR as CR LF, within *capacity bytes (which
// receives the length written); 0 or a failure code.
int64_t macRomanToWindows1252(const unsigned char* input, int64_t inputLength, unsigned char* output,
                              int64_t* capacity);
// Windows-1252 to MacRoman in place, LF as CR.
void windows1252ToMacRoman(unsigned char* text, int64_t length);
// At most maximum characters of a UTF-8 text, one byte each (the low eight
// bits of the code point), line ends as CR.
void utf8ToLatinBytes(unsigned char* destination, const char* source, int64_t maximum);

}  // namespace CharsetConversion
