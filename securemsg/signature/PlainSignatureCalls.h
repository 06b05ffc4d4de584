#pragma once
// The work of the signature plain functions of securemsg.h, with the
// instance creator given by the caller: each plain function makes its own
// creator and passes it here.

#include "TypV2ErrorCode.h"

#include <cstdint>

class TypV2InstanceCreator;

namespace plainsignature {

// The sign block of a text for the signer's key in keyFolder, written to out
// (mode as TypZorV2Signature::GetSignatureXMLLight); every step is logged,
// never the pass phrase.
TypV2ErrorCode signText(TypV2InstanceCreator& creator, const char* text, const char* signer, char* passPhrase,
                        const char* keyFolder, char* out, int64_t mode);

// Verifies a sign block and writes its report to out: "<ERR>code</ERR>", and
// on success the signer's name and the signed data behind it.
TypV2ErrorCode extractFromSignature(TypV2InstanceCreator& creator, const char* block, const char* keyFolder, char* out,
                                    int64_t verbose);

}  // namespace plainsignature
