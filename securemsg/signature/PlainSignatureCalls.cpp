// The work of the signature plain functions: sign a text, and open a sign
// block.

#include "signature/PlainSignatureCalls.h"

#include "core/LibraryLog.h"
#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "TypV2ErrorCode.h"
#include "core/TypV2InstanceCreator.h"
#include "signature/TypZorV2Signature.h"
#include "signature/TypZorV2SignatureVerify.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Lengths for the log, 0 for a null text; this way the pass phrase is logged only by its length.
int length(const char* text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

}  // namespace

TypV2ErrorCode plainsignature::signText(TypV2InstanceCreator& creator, const char* text, const char* signer,
                                        char* passPhrase, const char* keyFolder, char* out, int64_t mode) {
    librarylog::put("Debut Zor2GetSignatureXMLLight \r\n");
    librarylog::put("Param datatosign len  : %d \r\n", length(text));
    librarylog::put("Param usernamesign : %s \r\n", signer == nullptr ? "" : signer);
    librarylog::put("Param passwordsign len  : %d \r\n", length(passPhrase));
    librarylog::put("Param keyfolderpath : %s \r\n", keyFolder == nullptr ? "" : keyFolder);
    // Every branch below overwrites this value, so kMemory is never returned from here unchanged.
    TypV2ErrorCode result = ZorErr::kMemory;
    if (out == nullptr) {
        result = ZorErr::kNullBuffer;
    } else if (text == nullptr) {
        // Clearing out first means a failed call still leaves an empty string, which the closing
        // log prints.
        out[0] = '\0';
        result = ZorErr::kNullText;
    } else {
        out[0] = '\0';
        LibraryObject<TypZorV2Signature> signature;
        // The object is made from the signer, folder and pass phrase, and the text is signed only
        // if that succeeds. Its length is taken with strlen, so it ends at the first zero byte.
        result = makeObject(&creator, signature, &creator, signer, keyFolder, passPhrase);
        if (result == ZorErr::kOk)
            result = signature->GetSignatureXMLLight(reinterpret_cast<const std::uint8_t*>(text),
                                                     static_cast<std::uint32_t>(std::strlen(text)), out, mode);
    }
    librarylog::put("XML : %s \r\n", out == nullptr ? "" : out);
    librarylog::put("Fin Zor2GetSignatureXMLLight retour : %i \r\n", static_cast<int>(result));
    return result;
}

TypV2ErrorCode plainsignature::extractFromSignature(TypV2InstanceCreator& creator, const char* block,
                                                    const char* keyFolder, char* out, int64_t verbose) {
    // Past this check, out always holds a string: empty if the verifier cannot be made, the report
    // otherwise.
    if (out == nullptr) return ZorErr::kNullBuffer;
    out[0] = '\0';
    LibraryObject<TypZorV2SignatureVerify> verify;
    TypV2ErrorCode result = makeObject(&creator, verify, &creator, keyFolder);
    if (result != ZorErr::kOk) return result;

    // Each buffer is one byte beyond its capacity and zero-filled, so the name and payload stay
    // terminated whatever the verifier writes within its limits.
    char name[TypZorV2SignatureVerify::kMaxSignName + 1] = {0};
    std::uint8_t payload[TypZorV2SignatureVerify::kPayloadCapacity + 1] = {0};
    std::uint64_t payloadLength = 0;
    result = verify->VerifyXMLSignBlockAuthentificationData(block, name, payload, &payloadLength);
    // The payload is taken with its reported length, but the report appends it through c_str, so
    // only the bytes before its first zero reach out.
    const std::string text(reinterpret_cast<const char*>(payload), payloadLength);
    std::string report;
    if (result != ZorErr::kOk) {
        // A failure reports only its code, for example "<ERR>5</ERR>", with no name or data.
        report = "<ERR>" + std::to_string(result) + "</ERR>";
    } else {
        report = std::string("<ERR>0</ERR><N>") + name + "</N><DT>" + text.c_str() + "</DT>";
    }
    // The whole report and its terminator are copied. out must have room for it, as no size is
    // passed in.
    std::memcpy(out, report.c_str(), report.size() + 1);
    // Logs only when verbose is exactly 1, after out has been written.
    if (verbose == 1) {
        librarylog::put("err VerifyXMLSignBlockAuthentificationData = %d\n", static_cast<int>(result));
        librarylog::put("Signature trouvee : %s\n", name);
        librarylog::put("Contenu du block signature : %s\n", text.c_str());
        librarylog::put("taille du contenu du block signature : %d\n", static_cast<int>(payloadLength));
    }
    return result;
}
