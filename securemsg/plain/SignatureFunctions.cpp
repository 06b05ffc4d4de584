// Plain functions: sign a text, and open a sign block
// (signature/PlainSignatureCalls.h).

#include "securemsg.h"

#include "plain/PlainCreator.h"
#include "signature/PlainSignatureCalls.h"

// Signs text for signer with keys from keyFolder; mode passes to signText unchanged, and
// passPhrase is non-const, so the callee may write to it.
extern "C" int64_t Zor2GetSignatureXMLLight2(const char* text, const char* signer, char* passPhrase,
                                             const char* keyFolder, char* out, int64_t mode) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainsignature::signText(creator, text, signer, passPhrase, keyFolder, out, mode);
    });
}

// Mode 0 form of the function above, which also reuses its exception guard.
extern "C" int64_t Zor2GetSignatureXMLLight(const char* text, const char* signer, char* passPhrase,
                                            const char* keyFolder, char* out) {
    return Zor2GetSignatureXMLLight2(text, signer, passPhrase, keyFolder, out, 0);
}

// Opens a sign block with keys from keyFolder; verbose passes through to extractFromSignature.
extern "C" int64_t Zor2ExtractFromSignature(const char* block, const char* keyFolder, char* out, int64_t verbose) {
    return plainCallWithCreator([&](TypV2InstanceCreator& creator) {
        return plainsignature::extractFromSignature(creator, block, keyFolder, out, verbose);
    });
}
