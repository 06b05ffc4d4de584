#pragma once
// Long strings: zero-terminated arrays of signed 64-bit Unicode code points,
// one per character. A null pointer stands for no text at all.

#include <cstdint>

// Copies at most maximum elements and a zero element (destination holds
// maximum + 1 elements); a null source makes the destination empty. A
// negative maximum writes nothing.
void copyTextLong(std::int64_t* destination, const std::int64_t* source, std::int64_t maximum);
// One MacRoman character code (128 to 255) to its code point, in place;
// other values are left as they are.
void convertMacCharToUnicode(std::int64_t* value);
// MacRoman bytes up to length or the first zero byte; destination holds
// length + 1 elements. A negative length writes nothing.
void convertMacStrToUnicodeLongStr(std::int64_t* destination, const unsigned char* source, std::int64_t length);
// Rewrites the long string as a zero-terminated UTF-8 text in the same memory.
void convertLongStrToUtf8(std::int64_t* text);
bool longStrEqual(const std::int64_t* first, const std::int64_t* second);
