// Plain functions: sign a text, and open a sign block.

#include "securemsg.h"
#include "core/PlainCall.h"

#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "TypV2ErrorCode.h"
#include "core/TypV2InstanceCreator.h"
#include "signature/TypZorV2Signature.h"
#include "signature/TypZorV2SignatureVerify.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

using Creator = TypV2InstanceCreatorRorozorizaravUnix;

int length(const char* text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }

}  // namespace

static int64_t Zor2GetSignatureXMLLight2Body(const char* text, const char* signer, char* passPhrase,
                                             const char* keyFolder, char* out, int64_t mode) {
    putToLog("Debut Zor2GetSignatureXMLLight \r\n");
    putToLog("Param datatosign len  : %d \r\n", length(text));
    putToLog("Param usernamesign : %s \r\n", signer == nullptr ? "" : signer);
    putToLog("Param passwordsign len  : %d \r\n", length(passPhrase));
    putToLog("Param keyfolderpath : %s \r\n", keyFolder == nullptr ? "" : keyFolder);
    TypV2ErrorCode result = ZorErr::kMemory;
    if (out == nullptr) {
        result = ZorErr::kNullBuffer;
    } else if (text == nullptr) {
        out[0] = '\0';
        result = ZorErr::kNullText;
    } else {
        out[0] = '\0';
        std::unique_ptr<Creator> creator(new (std::nothrow) Creator);
        LibraryObject<TypZorV2Signature> signature;
        result = makeObject(creator.get(), signature, creator.get(), signer, keyFolder, passPhrase);
        if (result == ZorErr::kOk)
            result = signature->GetSignatureXMLLight(reinterpret_cast<const std::uint8_t*>(text),
                                                     static_cast<std::uint32_t>(std::strlen(text)), out, mode);
    }
    putToLog("XML : %s \r\n", out == nullptr ? "" : out);
    putToLog("Fin Zor2GetSignatureXMLLight retour : %i \r\n", static_cast<int>(result));
    return result;
}

extern "C" int64_t Zor2GetSignatureXMLLight2(const char* text, const char* signer, char* passPhrase,
                                             const char* keyFolder, char* out, int64_t mode) {
    return plainCall([&] { return Zor2GetSignatureXMLLight2Body(text, signer, passPhrase, keyFolder, out, mode); });
}

static int64_t Zor2GetSignatureXMLLightBody(const char* text, const char* signer, char* passPhrase,
                                            const char* keyFolder, char* out) {
    return Zor2GetSignatureXMLLight2(text, signer, passPhrase, keyFolder, out, 0);
}

extern "C" int64_t Zor2GetSignatureXMLLight(const char* text, const char* signer, char* passPhrase,
                                            const char* keyFolder, char* out) {
    return plainCall([&] { return Zor2GetSignatureXMLLightBody(text, signer, passPhrase, keyFolder, out); });
}

static int64_t Zor2ExtractFromSignatureBody(const char* block, const char* keyFolder, char* out, int64_t verbose) {
    if (out == nullptr) return ZorErr::kNullBuffer;
    out[0] = '\0';
    std::unique_ptr<Creator> creator(new (std::nothrow) Creator);
    LibraryObject<TypZorV2SignatureVerify> verify;
    TypV2ErrorCode result = makeObject(creator.get(), verify, creator.get(), keyFolder);
    if (result != ZorErr::kOk) return result;

    char name[TypZorV2SignatureVerify::kMaxSignName + 1] = {0};
    std::uint8_t payload[TypZorV2SignatureVerify::kPayloadCapacity + 1] = {0};
    std::uint64_t payloadLength = 0;
    result = verify->VerifyXMLSignBlockAuthentificationData(block, name, payload, &payloadLength);
    const std::string text(reinterpret_cast<const char*>(payload), payloadLength);
    std::string report;
    if (result != ZorErr::kOk) {
        report = "<ERR>" + std::to_string(result) + "</ERR>";
    } else {
        report = std::string("<ERR>0</ERR><N>") + name + "</N><DT>" + text.c_str() + "</DT>";
    }
    std::memcpy(out, report.c_str(), report.size() + 1);
    if (verbose == 1) {
        putToLog("err VerifyXMLSignBlockAuthentificationData = %d\n", static_cast<int>(result));
        putToLog("Signature trouvee : %s\n", name);
        putToLog("Contenu du block signature : %s\n", text.c_str());
        putToLog("taille du contenu du block signature : %d\n", static_cast<int>(payloadLength));
    }
    return result;
}

extern "C" int64_t Zor2ExtractFromSignature(const char* block, const char* keyFolder, char* out, int64_t verbose) {
    return plainCall([&] { return Zor2ExtractFromSignatureBody(block, keyFolder, out, verbose); });
}
