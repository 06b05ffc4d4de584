#pragma once
// The work of the message plain functions that read grey blocks and XML
// light values, with the instance creator given by the caller: each plain
// function makes its own creator and passes it here, and a test passes one
// that supplies failing objects.

#include "TypV2ErrorCode.h"

#include <cstdint>

class TypV2BlockCell;
class TypV2InstanceCreator;

namespace plainmessage {

TypV2ErrorCode decryptGreyInMemory(TypV2InstanceCreator& creator, bool verbose, const unsigned char* grey,
                                   int64_t length, const char* keyFolder, const char* keyPassPhrase, char** textOut);

TypV2ErrorCode decryptGreyFile(TypV2InstanceCreator& creator, const char* path, const char* keyFolder,
                               const char* hexPassword, TypV2BlockCell** red);

TypV2ErrorCode extractSmallValue(TypV2InstanceCreator& creator, const char* text, const char* tag, int64_t occurrence,
                                 char* out, int64_t start, int64_t maximum);

}  // namespace plainmessage
