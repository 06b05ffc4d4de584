// Reading a message: the HTTPS block verified against its grey block, the
// routing XML and the green block out of a grey block, the green block
// decrypted into the red block tree.

#include "message/TypV2CryptoInterface.h"

#include "message/RoutingLimits.h"
#include "blocks/TypV2BlockCell.h"
#include "core/LibraryObject.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "otp/TypZorvanelV2.h"
#include "signature/TypZorV2SignatureVerify.h"
#include "core/MakeObject.h"
#include "core/OwnedBytes.h"
#include "core/SecretBuffer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Upper bound on the characters read from the "<SIGN>" element of a decrypted ZORV block's sign
// XML; redFromZorvFlat allocates one byte more for the terminator.
constexpr std::size_t kMaxSignElement = 16384;  // "<SIGN>" value of a ZORV block

// The user of a sign name: signer name + "." + letter + "." + certificate
// year code, less its last two parts.
std::string userOfSignName(const char* signName) {
    // The last two dot-separated parts are dropped. For example "alice.x.23" loses ".23" and then
    // ".x", giving "alice". A name with fewer than two dots gives an empty string, which
    // signedBySender treats as no match.
    std::string name = signName;
    for (int part = 0; part < 2; ++part) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos) return std::string();
        name.resize(dot);
    }
    return name;
}

std::size_t occurrences(std::string_view text, std::string_view pattern) {
    std::size_t count = 0;
    // Each search restarts one character past the last hit, so overlapping matches are counted
    // too.
    for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) ++count;
    return count;
}

}  // namespace

// The sender a routing XML names: the "<F>" of its "<M>" element, which is
// where every reader of the routing (the mail header among them) takes it
// from. A routing that could name two senders is refused (false): more than
// one "<M>", more than one "<F>" in it, an "<F>" outside it, or an "<F>"
// not closed inside it. named tells whether there is a sender at all.
bool TypV2CryptoInterface::routingSender(const char* routing, std::string& sender, bool& named) {
    sender.clear();
    named = false;
    // A null routing is read as empty text, which has no "<M>" and no "<F>". It is therefore
    // accepted as naming no sender.
    const std::string_view xml(routing != nullptr ? routing : "");
    const std::size_t messages = occurrences(xml, "<M>");
    if (messages > 1) return false;
    std::string_view content;
    if (messages == 1) {
        // The content starts right after the three characters of "<M>". If "</M>" is missing,
        // content stays empty, and any "<F>" in the text then fails the count comparison below.
        const std::size_t start = xml.find("<M>") + 3;
        const std::size_t end = xml.find("</M>", start);
        if (end != std::string_view::npos) content = xml.substr(start, end - start);
    }
    const std::size_t senders = occurrences(content, "<F>");
    // Comparing the count inside "<M>" with the count in the whole text catches an "<F>" outside
    // "<M>". For example, one "<F>" inside and one outside gives 1 against 2, so the routing is
    // refused.
    if (senders != occurrences(xml, "<F>") || senders > 1) return false;
    if (senders == 0) return true;
    const std::size_t start = content.find("<F>") + 3;
    const std::size_t end = content.find("</F>", start);
    if (end == std::string_view::npos) return false;
    sender = content.substr(start, end - start);
    named = true;
    return true;
}

bool TypV2CryptoInterface::signedBySender(const char* routing, const char* signName) {
    std::string sender;
    bool named = false;
    // A missing routing, one refused by routingSender, or one naming no sender all count as not
    // signed by the sender.
    if (routing == nullptr || !routingSender(routing, sender, named) || !named) return false;
    const std::string user = userOfSignName(signName);
    // An empty user never matches, even when the routing's "<F>" is itself empty.
    return !user.empty() && user == sender;
}

// Refuses a decrypted red tree whose own "ROUT" routing names a sender other than the verified
// grey routing's sender. A red routing that names no sender is accepted.
TypV2ErrorCode TypV2CryptoInterface::CheckRedSender(const char* greyRouting, TypV2BlockCell* red) {
    if (red == nullptr) return ZorErr::kNullBlock;
    std::string greySender;
    bool greyNamed = false;
    // The grey routing is parsed first, so a grey routing naming two senders is refused even when
    // the red tree has no "ROUT" block.
    if (!routingSender(greyRouting, greySender, greyNamed)) return ZorErr::kBadSignature;
    TypV2BlockCell* routingBlock = red->FindSubBlock("ROUT");
    if (routingBlock == nullptr) return ZorErr::kOk;  // names no sender; the mail output refuses it
    char* redText = nullptr;
    const TypV2ErrorCode copied = routingBlock->GetXMLForkCopy(&redText);
    WipedBytes<char> redRouting;  // decrypted: wiped when it goes
    // The copy is handed to the wiper before the result is checked, so it is wiped on every
    // return, including a failed copy.
    redRouting.resetText(redText);
    if (copied != ZorErr::kOk) return copied;
    std::string redSender;
    bool redNamed = false;
    if (!routingSender(redText, redSender, redNamed)) return ZorErr::kBadSignature;
    // A red sender is refused when the grey routing names none, or when the two names differ.
    if (redNamed && (!greyNamed || redSender != greySender)) return ZorErr::kBadSignature;
    return ZorErr::kOk;
}

// Builds a block tree from a flat buffer. The caller must pass a non-null block, which is cleared
// first and receives ownership only on success. On failure the partly loaded tree is destroyed by
// its BlockTree owner.
TypV2ErrorCode TypV2CryptoInterface::loadBlock(const std::uint8_t* flat, std::uint64_t length, TypV2BlockCell** block) {
    *block = nullptr;
    BlockTree loaded;
    TypV2ErrorCode result = makeObject(creator_, loaded, creator_);
    if (result == ZorErr::kOk) result = loaded->LoadFlatData(flat, length);
    if (result == ZorErr::kOk) *block = loaded.release();
    return result;
}

TypV2ErrorCode TypV2CryptoInterface::ExtractVertFlatFromHTTPSBlock(const std::uint8_t* https, std::uint64_t length,
                                                                   char** routing, char* keyFileName, char* signName,
                                                                   std::uint8_t** green, std::uint64_t* greenLength,
                                                                   char** authXml) {
    // Every output is cleared before any argument check, so a caller can free them uniformly after
    // any error.
    if (routing != nullptr) *routing = nullptr;
    if (authXml != nullptr) *authXml = nullptr;
    // The green block is extracted only when both green and greenLength are given;
    // ExtractRoutageOnlyFromHTTPSBlock relies on this by passing null for both.
    const bool wantGreen = green != nullptr && greenLength != nullptr;
    if (green != nullptr) *green = nullptr;
    if (greenLength != nullptr) *greenLength = 0;
    if (https == nullptr) return ZorErr::kNullInput;
    if (length == 0) return ZorErr::kEmpty;
    if (routing == nullptr || authXml == nullptr) return ZorErr::kNoXmlFork;
    if (length > kMaxBlock) return ZorErr::kBlockTooLarge;

    TypV2BlockCell* raw = nullptr;
    TypV2ErrorCode result = loadBlock(https, length, &raw);
    // The tree is adopted before the result is checked, so it is freed on every return path,
    // including a failed load.
    BlockTree auth(raw);
    if (result != ZorErr::kOk) return result;
    LibraryObject<TypZorV2SignatureVerify> verifier;
    result = makeObject(creator_, verifier, creator_, signatureKeyFolder_);
    if (result != ZorErr::kOk) return result;

    // The sign block goes to the caller even when the check fails.
    result = auth->GetXMLForkCopy(authXml);
    // From here on, *authXml belongs to the caller, whatever result is returned later.
    if (result != ZorErr::kOk) return result;
    std::uint8_t* greyData = nullptr;
    std::uint64_t greyLength = 0;
    result = auth->GetDataForkCopy(&greyData, &greyLength);
    // The grey copy is owned here and freed on return, so only the routing and green copies made
    // from it leave this method.
    const PlainBytes<> grey(greyData, static_cast<std::size_t>(greyLength));
    if (result != ZorErr::kOk) return result;
    char foundName[kSignNameSize] = {0};
    result = verifier->VerifySignAndIntegrityDataFromXMLSignBlock(*authXml, grey.get(), greyLength, foundName);
    // Termination is forced, so the strcpy into signName copies at most kSignNameSize - 1
    // characters. The found name is copied out even when verification fails.
    foundName[kSignNameSize - 1] = '\0';
    if (signName != nullptr) std::strcpy(signName, foundName);
    if (result != ZorErr::kOk) return result;

    BlockTree greyBlock;
    // The grey block is parsed only after its signature has been verified against the sign XML.
    result = loadBlock(grey.get(), greyLength, &raw);
    greyBlock.reset(raw);
    char* routingText = nullptr;
    if (result == ZorErr::kOk) result = greyBlock->GetXMLForkCopy(&routingText);
    // The routing copy stays owned here until the very end, so every failure below frees it and
    // leaves *routing null.
    PlainBytes<char> routingXml(routingText, 0);
    if (result == ZorErr::kOk && keyFileName != nullptr) {
        const char* xml = routingText != nullptr ? routingText : "";
        // The buffer is sized to the whole routing plus a terminator, so the "<M>" content always
        // fits.
        std::string content(std::strlen(xml) + 1, '\0');
        char value[routinglimits::kMaxKeyFileName + 1] = {0};
        if (utils_->ExtractSmallValueFromXMLLight(xml, "M", 1, content.data(), 0, 0) != ZorErr::kOk)
            result = ZorErr::kXmlNotFound;
        else if (utils_->ExtractSmallValueFromXMLLight(content.c_str(), "C", 1, value, 0,
                                                       routinglimits::kMaxKeyFileName) != ZorErr::kOk)
            result = ZorErr::kNoKeyFileName;
        else
            std::strcpy(keyFileName, value);
    }
    // The builders sign every message as its sender: a block signed by one
    // user whose routing names another as "<F>" is a forgery.
    if (result == ZorErr::kOk && !signedBySender(routingText, foundName)) result = ZorErr::kBadSignature;
    // The green block is copied out only after the key file name and the sender check have
    // succeeded. On a later failure the caller still owns the copy written into *green.
    if (result == ZorErr::kOk && wantGreen) result = greyBlock->GetDataForkCopy(green, greenLength);
    if (result != ZorErr::kOk) return result;
    *routing = routingXml.release();
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2CryptoInterface::ExtractRoutageOnlyFromHTTPSBlock(const std::uint8_t* https, std::uint64_t length,
                                                                      char** routing, char* keyFileName, char* signName,
                                                                      char** authXml) {
    // This runs the same checks as a full extraction, namely signature, key file name and sender,
    // but skips the copy of the green data.
    return ExtractVertFlatFromHTTPSBlock(https, length, routing, keyFileName, signName, nullptr, nullptr, authXml);
}

TypV2ErrorCode TypV2CryptoInterface::ExtractRoutageOnlyFromGrisBlock(const std::uint8_t* grey, std::uint64_t length,
                                                                     char** routing) {
    // Reads the routing of an unsigned grey block. It does not verify a signature or check the
    // sender.
    if (grey == nullptr) return ZorErr::kNullInput;
    if (length == 0) return ZorErr::kEmpty;
    if (routing == nullptr) return ZorErr::kNoXmlFork;
    if (length > kMaxBlock) return ZorErr::kBlockTooLarge;
    *routing = nullptr;
    TypV2BlockCell* raw = nullptr;
    TypV2ErrorCode result = loadBlock(grey, length, &raw);
    BlockTree block(raw);
    // The routing is written straight into the caller's pointer by GetXMLForkCopy.
    if (result == ZorErr::kOk) result = block->GetXMLForkCopy(routing);
    return result;
}

TypV2ErrorCode TypV2CryptoInterface::ExtractVertFromGrisBlock(const std::uint8_t* grey, std::uint64_t length,
                                                              char** routing, std::uint8_t** green,
                                                              std::uint64_t* greenLength) {
    if (grey == nullptr) return ZorErr::kNullInput;
    if (length == 0) return ZorErr::kEmpty;
    if (routing == nullptr) return ZorErr::kNoXmlFork;
    // The green arguments are required here, unlike the HTTPS variant, where they are optional.
    if (green == nullptr || greenLength == nullptr) return ZorErr::kNullBufferArg;
    if (length > kMaxBlock) return ZorErr::kBlockTooLarge;
    *routing = nullptr;
    *green = nullptr;
    *greenLength = 0;
    TypV2BlockCell* raw = nullptr;
    TypV2ErrorCode result = loadBlock(grey, length, &raw);
    BlockTree block(raw);
    char* routingText = nullptr;
    if (result == ZorErr::kOk) result = block->GetXMLForkCopy(&routingText);
    PlainBytes<char> routingXml(routingText, 0);
    std::uint8_t* greenData = nullptr;
    std::uint64_t greenBytes = 0;
    if (result == ZorErr::kOk) result = block->GetDataForkCopy(&greenData, &greenBytes);
    PlainBytes<> greenBlock(greenData, static_cast<std::size_t>(greenBytes));
    // The routing and green copies are owned locally until both have succeeded, so a failed green
    // copy also frees the routing and leaves all outputs cleared.
    if (result != ZorErr::kOk) return result;
    *routing = routingXml.release();
    *green = greenBlock.release();
    *greenLength = greenBytes;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2CryptoInterface::decryptGreen(const std::uint8_t* green, std::uint64_t length,
                                                  const char* keyFileName, const char* hexPassword, std::uint8_t** zorv,
                                                  std::int64_t* zorvLength) {
    LibraryObject<TypZorvanelV2> cipher;
    // The cipher is built with empty strings for its first and last settings and the cipher key
    // folder in between. Callers cap length at kMaxBlock before the cast to a signed length.
    TypV2ErrorCode result = makeObject(creator_, cipher, creator_, "", cipherKeyFolder_, "");
    if (result == ZorErr::kOk)
        result =
            cipher->Low_decrypter(green, static_cast<std::int64_t>(length), keyFileName, hexPassword, zorv, zorvLength);
    return result;
}

// The red block tree of a decrypted ZORV block flat; the ZORV block's sign
// block must be there, but is not checked here.
TypV2ErrorCode TypV2CryptoInterface::redFromZorvFlat(const std::uint8_t* zorv, std::uint64_t length,
                                                     TypV2BlockCell** red) {
    TypV2BlockCell* raw = nullptr;
    TypV2ErrorCode result = loadBlock(zorv, length, &raw);
    BlockTree zorvBlock(raw);
    if (result != ZorErr::kOk) return result;
    // The sign block came out of the decrypted block: its copies are wiped.
    char* signText = nullptr;
    // The callers check that utils_ is non-null before this path reaches the XML extraction below.
    result = zorvBlock->GetXMLForkCopy(&signText);
    WipedBytes<char> signBlock;
    signBlock.resetText(signText);
    if (result != ZorErr::kOk) return result;
    // A ZORV block without a sign XML fork is refused.
    if (signText == nullptr) return ZorErr::kXmlNotFound;
    SecretBuffer sign(kMaxSignElement + 1);
    if (!sign.valid()) return ZorErr::kMemory;
    // The "<SIGN>" value must be present and at most kMaxSignElement characters long. It is only
    // extracted into a wiped buffer and then dropped, so its content is not compared with
    // anything.
    result = utils_->ExtractSmallValueFromXMLLight(signText, "SIGN", 1, sign.chars(), 0, kMaxSignElement);
    if (result != ZorErr::kOk) return result;
    // The red tree is loaded from the data fork while zorvBlock is still alive, because zorvBlock
    // is destroyed only when this return completes.
    return loadBlock(zorvBlock->GetDataForkPtr(), zorvBlock->GetDataForkLen(), red);
}

TypV2ErrorCode TypV2CryptoInterface::DeCrypterVertFlat(const std::uint8_t* green, std::uint64_t length,
                                                       const char* keyFileName, const char* hexPassword,
                                                       TypV2BlockCell** red) {
    if (green == nullptr) return ZorErr::kNoPointer;
    if (length == 0) return ZorErr::kEmpty;
    // This oversize check reports kGreenTooLarge, unlike the grey readers, which report
    // kBlockTooLarge.
    if (length > kMaxBlock) return ZorErr::kGreenTooLarge;
    if (red == nullptr) return ZorErr::kNullBufferArg;
    *red = nullptr;
    if (utils_ == nullptr) return ZorErr::kMemory;
    std::uint8_t* zorvData = nullptr;
    std::int64_t zorvLength = 0;
    TypV2ErrorCode result = decryptGreen(green, length, keyFileName, hexPassword, &zorvData, &zorvLength);
    // The decrypted flat is owned and wiped here, including after a failed decryption that
    // returned partial data. It is held until the red tree has been loaded from it.
    const WipedBytes<> zorv(zorvData, static_cast<std::size_t>(zorvLength));
    if (result == ZorErr::kOk) result = redFromZorvFlat(zorv.get(), static_cast<std::uint64_t>(zorvLength), red);
    return result;
}

TypV2ErrorCode TypV2CryptoInterface::LoadRedFromUncryptedVertFlat(const std::uint8_t* zorv, std::uint64_t length,
                                                                  TypV2BlockCell** red) {
    // Builds the red tree from a ZORV flat that is already decrypted. The caller keeps ownership
    // of zorv.
    if (zorv == nullptr) return ZorErr::kNoPointer;
    if (length == 0) return ZorErr::kEmpty;
    if (length > kMaxBlock) return ZorErr::kGreenTooLarge;
    if (red == nullptr) return ZorErr::kNullBufferArg;
    *red = nullptr;
    if (utils_ == nullptr) return ZorErr::kMemory;
    // This takes the same path as DeCrypterVertFlat after decryption, including the requirement
    // for a "<SIGN>" element.
    return redFromZorvFlat(zorv, length, red);
}

TypV2ErrorCode TypV2CryptoInterface::DeCrypterVertFlatToVert(const std::uint8_t* green, std::uint64_t length,
                                                             const char* keyFileName, const char* hexPassword,
                                                             std::uint8_t** zorv, std::uint64_t* zorvLength) {
    if (green == nullptr) return ZorErr::kNoPointer;
    if (length == 0) return ZorErr::kEmpty;
    if (length > kMaxBlock) return ZorErr::kGreenTooLarge;
    // Missing outputs are refused before they are cleared, so the clearing below always writes
    // through valid pointers.
    if (zorv == nullptr) return ZorErr::kNullBuffer;
    if (zorvLength == nullptr) return ZorErr::kNullLength;
    *zorv = nullptr;
    *zorvLength = 0;
    std::int64_t decrypted = 0;
    // The decrypted bytes go straight into the caller's pointer, so the caller owns the plaintext
    // and must release it.
    TypV2ErrorCode result = decryptGreen(green, length, keyFileName, hexPassword, zorv, &decrypted);
    // The length is reported only on success and stays 0 otherwise.
    if (result == ZorErr::kOk) *zorvLength = static_cast<std::uint64_t>(decrypted);
    return result;
}
