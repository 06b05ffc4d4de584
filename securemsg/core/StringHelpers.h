#pragma once
// String helpers used across the library and, through the plain functions
// of securemsg.h, by host programs. A null pointer is never written through.

#include "TypV2ErrorCode.h"

#include <cstdint>

namespace stringhelpers {

// The letters of the first count characters (up to a zero byte), in place.
void upperCase(char* text, int64_t count);
void lowerCase(char* text, int64_t count);
// The text before the first separator into first, and the text between it
// and the next one into second; returns second.
char* splitAtComma(const char* text, char* first, char* second);
char* splitAtSign(const char* text, char* first, char* second);
// Copies or appends within a destination of capacity bytes, the zero byte
// included; the unbounded forms trust the caller's buffer.
void copyBounded(char* destination, const char* source, int64_t capacity);
void copyUnbounded(char* destination, const char* source);
void appendBounded(char* destination, const char* source, int64_t capacity);
void appendUnbounded(char* destination, const char* source);
// A new zero-terminated copy (calloc) in *out; its size with the zero byte,
// 0 for a null argument or -96 without memory.
int64_t newCopy(char** out, const char* text);
// Wipes length bytes of a buffer the library handed out, then frees it.
void wipeAndFree(void* buffer, int64_t length);
// Wipes and frees *text, a zero-terminated text the library handed out, and
// sets it to null.
TypV2ErrorCode freeText(char** text);
// Appends length bytes of text (its whole length when 0) at *position and
// two zero bytes behind them, when they fit within capacity.
void push(char* buffer, int64_t capacity, int64_t* position, const char* text, int64_t length);
// 1 when text begins with prefix, letters compared without case; else 0.
int startsWithNoCase(const char* text, const char* prefix);
// A file name with the characters no file system takes replaced by '_'.
void cleanFileName(const char* name, char* out);

}  // namespace stringhelpers
