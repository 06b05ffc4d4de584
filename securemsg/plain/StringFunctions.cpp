// Plain string functions and the release of what the library hands out
// (core/StringHelpers.h).

#include "securemsg.h"

#include "core/StringHelpers.h"
#include "plain/PlainCall.h"

extern "C" {

// Both case changers work in place on count characters and call the helpers directly.
void uppercasecharstring(char* text, int64_t count) { stringhelpers::upperCase(text, count); }

void lowercasecharstring(char* text, int64_t count) { stringhelpers::lowerCase(text, count); }

// Splits text at the comma into first and second and returns the helper's pointer; splitat does
// the same at the at sign.
char* splitvirgule(const char* text, char* first, char* second) {
    return stringhelpers::splitAtComma(text, first, second);
}

char* splitat(const char* text, char* first, char* second) { return stringhelpers::splitAtSign(text, first, second); }

// The bounded forms take the destination's capacity, while the old forms without it need a
// caller's buffer large enough for the whole result.
void ZorV2Mystrcpy(char* destination, const char* source, int64_t capacity) {
    stringhelpers::copyBounded(destination, source, capacity);
}

void ZorV2Myoldstrcpy(char* destination, const char* source) { stringhelpers::copyUnbounded(destination, source); }

void ZorV2Mystrcat(char* destination, const char* source, int64_t capacity) {
    stringhelpers::appendBounded(destination, source, capacity);
}

void ZorV2Myoldstrcat(char* destination, const char* source) { stringhelpers::appendUnbounded(destination, source); }

int64_t ZorV2InitCcharstringWithConst(char** out, const char* text) { return stringhelpers::newCopy(out, text); }

void ZorV2MyFreeClear(void* buffer, int64_t length) { stringhelpers::wipeAndFree(buffer, length); }

// The only guarded function here; per the plain function tests it nulls *text on success, gives
// ZorErr::kNoPointer when *text is already null, and gives ZorErr::kNullOutput when text itself is
// null.
int64_t Zorv2FreeNativePtrStr(char** text) {
    return plainCall([&] { return stringhelpers::freeText(text); });
}

void ZorV2Mystrpush(char* buffer, int64_t capacity, int64_t* position, const char* text, int64_t length) {
    stringhelpers::push(buffer, capacity, position, text, length);
}

int low_startwith(const char* text, const char* prefix) { return stringhelpers::startsWithNoCase(text, prefix); }

void low_CleanBadChars(const char* name, char* out) { stringhelpers::cleanFileName(name, out); }

}  // extern "C"
