// Plain character-set functions (charset/CharsetConversion.h) and the
// MacRoman table that host programs read.

#include "securemsg.h"

#include "charset/CharsetConversion.h"
#include "plain/PlainCall.h"

// clang-format off
extern "C" const int64_t MacRomanToUnicode[128] = {
#include "charset/MacRomanToUnicode.inc"
};
// clang-format on

extern "C" {

// Converts MacRoman bytes to UTF-8 through CharsetConversion; plainCall turns any exception from
// the converter into ZorErr::kMemory, so none reaches the C caller.
int64_t convertirmacromantoutf8(const unsigned char* input, int64_t inputLength, unsigned char* output,
                                int64_t* outputLength) {
    return plainCall([&] { return CharsetConversion::macRomanToUtf8(input, inputLength, output, outputLength); });
}

// Same guarded shape for MacRoman to Windows-1252, with the output size passed by pointer as
// outputLength is above.
int64_t macosromanversisolatin(const unsigned char* input, int64_t inputLength, unsigned char* output,
                               int64_t* capacity) {
    return plainCall([&] { return CharsetConversion::macRomanToWindows1252(input, inputLength, output, capacity); });
}

// Converts text in place from Windows-1252 to MacRoman and ignores the third argument;
// plainCallVoid swallows any exception, so the caller gets no sign of a failure.
void convertisolatinversmacroman(unsigned char* text, int64_t length, int64_t /*unused*/) {
    plainCallVoid([&] { CharsetConversion::windows1252ToMacRoman(text, length); });
}

void copyTextUtf8ToLongStr(unsigned char* destination, const char* source, int64_t maximum) {
    plainCallVoid([&] { CharsetConversion::utf8ToLatinBytes(destination, source, maximum); });
}

}  // extern "C"
