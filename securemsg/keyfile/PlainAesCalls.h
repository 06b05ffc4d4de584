#pragma once
// The work of the plain functions that do not build messages (securemsg.h
// gives their buffers and result codes), with the instance creator given by
// the caller: each plain function makes its own creator and passes it here.

#include "TypV2ErrorCode.h"

#include <cstdint>

class TypV2InstanceCreator;

namespace plainaes {

// A new copy (malloc) of the library's version text in *out.
TypV2ErrorCode libraryVersion(char** out);
// The hex password of a pass phrase (TypV2Utils::BuildHexPassword).
TypV2ErrorCode buildHexPassword(TypV2InstanceCreator& creator, const char* passPhrase, char* out);
// mode 0: "<IV>..</IV><AE>..</AE>" for a text under a 32-byte hex key;
// mode 1: the text back from such a value.
TypV2ErrorCode aesText(TypV2InstanceCreator& creator, const char* text, const char* hexKey, int64_t mode, char* out,
                       int64_t verbose);
// aesText over a whole file into a new file; mode 2 decrypts with hexKey and
// encrypts again with hexKey2. A failed call leaves outputPath as it was.
TypV2ErrorCode aesFile(TypV2InstanceCreator& creator, const char* inputPath, const char* outputPath, const char* hexKey,
                       const char* hexKey2, int64_t mode, int64_t verbose);
// "<AESPUB>" text: the text under a new AES key, sealed for the RSA
// certificate certificateName in keyFolder.
TypV2ErrorCode aesPub(const char* text, const char* certificateName, const char* keyFolder, char* out, int64_t verbose);
// The text of an "<AESPUB>" text, opened with the private key beside the
// certificate it names.
TypV2ErrorCode deAesPriv(TypV2InstanceCreator& creator, const char* aesPubText, const char* passPhrase,
                         const char* keyFolder, char* out, int64_t verbose);
// The key-file over-encryption with a 41-byte installation code: mode 1
// encrypts, mode 0 decrypts.
TypV2ErrorCode installCodeCipher(TypV2InstanceCreator& creator, const char* source, const char* destination,
                                 const char* code, int64_t mode);

}  // namespace plainaes
