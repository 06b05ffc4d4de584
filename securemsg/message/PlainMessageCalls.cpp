// The work of the plain functions of the message side: build a grey or HTTPS
// block from a text file or from memory, take the routing XML out of a grey
// or HTTPS block file, decrypt a grey block into a red block tree or an XML
// text, and read one XML light value. Each call makes its own message object
// with the caller's creator and releases everything it made before it
// returns.

#include "message/PlainMessageCalls.h"

#include "TypV2ErrorCode.h"
#include "blocks/TypV2BlockCell.h"
#include "core/LibraryLog.h"
#include "core/LibraryObject.h"
#include "core/SecretBuffer.h"
#include "core/StringHelpers.h"
#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "message/RoutingLimits.h"
#include "message/TypV2CryptoInterface.h"
#include "core/MakeObject.h"
#include "core/OwnedBytes.h"
#include "keyfile/PlainAesCalls.h"
#include "signature/TypZorV2Signature.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The longest key folder httpsRoutingBody accepts; a longer one gives kXmlTooLong before any
// set-up.
constexpr std::size_t kMaxRoutingKeyFolder = 2047;
constexpr std::size_t kMaxGreyKeyFileName = routinglimits::kMaxGreyKeyFileName;  // "<C>" value of a grey block
// The longest pass phrase, in characters, that buildHttpsBlockInMemory accepts for either key.
constexpr std::size_t kMaxPassPhrase = 64;

// The message object of one call: set up with one folder for cipher keys and
// signature keys alike.
struct MessageObject {
    // Keeps a reference to the caller's creator, which must outlive the object. The crypto
    // interface is made with nothrow new, so made() must be checked before setUp. The destructor
    // calls Kill on every made object, set up or not; copying is deleted so Kill runs once.
    explicit MessageObject(TypV2InstanceCreator& callersCreator) : creator(callersCreator) {}
    MessageObject(const MessageObject&) = delete;
    MessageObject& operator=(const MessageObject&) = delete;
    TypV2InstanceCreator& creator;
    std::unique_ptr<TypV2CryptoInterface> message{new (std::nothrow) TypV2CryptoInterface};
    bool made() const { return message != nullptr; }
    // The same folder serves as both the cipher key folder and the signature key folder.
    TypV2ErrorCode setUp(const char* keyFolder) { return message->InitCreate(&creator, keyFolder, keyFolder); }
    ~MessageObject() {
        if (message) message->Kill();
    }
};

// Sizes the text with a first vsnprintf on a null buffer, then writes into a string of that size.
// The first call uses up args, so the second works on a copy; size + 1 lets vsnprintf put its zero
// byte on the string's own terminator. "%d" with 1234 gives 4 and "1234"; a negative return gives
// an empty string.
std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    std::string text(needed > 0 ? static_cast<std::size_t>(needed) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, copy);
    va_end(copy);
    return text;
}

// A trace: to the library log file and, when asked, to standard output. A
// trace that finds no memory is left out; it is no failure of the call.
void trace(bool toStdout, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Only bad_alloc is caught; va_end still runs after a caught shortage.
void trace(bool toStdout, const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        const std::string text = formatted(format, args);
        librarylog::putText(text.c_str());
        if (toStdout) std::fputs(text.c_str(), stdout);
    } catch (const std::bad_alloc&) {}
    va_end(args);
}

// What a routing reader prints, collected whole and then printed and logged
// at once: a reader that runs out of memory on the way prints its code
// alone, never a part of its result.
class Printout {
public:
    // On an exception va_end runs before the rethrow, so the argument list is closed and
    // printedCall still sees the shortage.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        try {
            fragments_.push_back(formatted(format, args));
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
    }
    // Sends the fragments out in the order they were added, each to the log and to standard
    // output, with one flush at the end.
    void emit() const {
        for (const std::string& fragment : fragments_) {
            librarylog::putText(fragment.c_str());
            std::fputs(fragment.c_str(), stdout);
        }
        std::fflush(stdout);
    }

private:
    std::vector<std::string> fragments_;
};

// Runs a routing reader's body and prints what it collected; memory that
// ran out while it collected gives -96 and that code alone.
template <typename Body>
int64_t printedCall(Body body) {
    // Nothing is printed until the body returns: a body that throws bad_alloc leaves its fragments
    // unprinted, and only the shortage code goes out. result starts at kMemory but is overwritten
    // whenever the body returns.
    Printout printed;
    TypV2ErrorCode result = ZorErr::kMemory;
    try {
        result = body(printed);
    } catch (const std::bad_alloc&) {
        static constexpr char kShortage[] = "<ERRCODE>-96</ERRCODE>";
        librarylog::putText(kShortage);
        std::fputs(kShortage, stdout);
        std::fflush(stdout);
        return ZorErr::kMemory;
    }
    printed.emit();
    return result;
}

// Reads a whole file into a new buffer with a zero byte behind it, up to one
// byte more than the largest block: a longer file comes out that long,
// which every reader refuses as too large.
TypV2ErrorCode readWholeFile(TypV2InstanceCreator* creator, const char* path, WipedBytes<>& out) {
    // The file object is made through the caller's creator. out takes whatever GetDF handed over,
    // on failure too, so a partial read is still released by its owner. The file is closed only
    // after a read that succeeded.
    LibraryObject<TypV2FileRef> file;
    TypV2ErrorCode result = makeObject(creator, file);
    if (result == ZorErr::kOk) result = file->SetFileName(path);
    if (result == ZorErr::kOk) result = file->OpenDF(TypV2FileRef::kRead);
    std::uint8_t* data = nullptr;
    std::int64_t length = 0;
    if (result == ZorErr::kOk)
        result = file->GetDF(&data, &length, static_cast<std::int64_t>(TypV2CryptoInterface::kMaxBlock));
    out.reset(data, static_cast<std::size_t>(length));
    if (result == ZorErr::kOk) result = file->CloseDF();
    return result;
}

// The message text file: read whole, without zero bytes (the text goes on
// as a zero-terminated text), and no longer than what can be signed.
TypV2ErrorCode readTextFile(TypV2InstanceCreator* creator, const char* path, WipedBytes<>& out) {
    TypV2ErrorCode result = readWholeFile(creator, path, out);
    // Length is checked before zero bytes: a text over kMaxDigestData bytes gives kDataTooLong
    // even if it also holds a zero byte.
    if (result == ZorErr::kOk && out.size() > TypZorV2Signature::kMaxDigestData) result = ZorErr::kDataTooLong;
    if (result == ZorErr::kOk && std::memchr(out.get(), 0, out.size()) != nullptr) result = ZorErr::kTextHasZeroByte;
    return result;
}

// The block file a builder opened (openReplacingFile) before any work was
// done or key material spent gets its path only once it is whole; a failed
// call leaves the path as it was.
TypV2ErrorCode finishOutput(TypV2FileRef* file, const std::uint8_t* data, std::uint64_t length, TypV2ErrorCode result) {
    // A failed result skips the write and discards the file, and a failed write discards it too.
    // On success, CommitDF's own result is returned.
    if (result == ZorErr::kOk) result = file->Write(data, static_cast<std::int64_t>(length));
    if (result == ZorErr::kOk) return file->CommitDF();
    file->DiscardDF();
    return result;
}

// The user key file named by the "<C>" value of a grey block's routing XML;
// empty when there is none.
void keyFileNameOf(TypV2Utils* utils, const char* routing, char* out) {
    // out is emptied before the extraction and again after a failed one, so a partly copied value
    // never counts as a file name. out must hold kMaxGreyKeyFileName + 1 bytes.
    out[0] = '\0';
    if (routing == nullptr ||
        utils->ExtractSmallValueFromXMLLight(routing, "C", 1, out, 0, kMaxGreyKeyFileName) != ZorErr::kOk)
        out[0] = '\0';
}

// Lets traces print "" in place of a null pointer for %s.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

TypV2ErrorCode plainmessage::buildBlockFile(TypV2InstanceCreator& creator, bool withHttps, const char* textPath,
                                            const char* attachmentList, const char* keyName, const char* signerName,
                                            const char* hexPassword, char* signerPassPhrase, const char* keyFolder,
                                            const char* to, const char* cc, const char* bcc, const char* replyTo,
                                            const char* subject, const char* sendDate, const char* readyXml,
                                            const char* outputPath, char* messageId, int64_t verbose) {
    // Traces are written only when verbose is exactly 1.
    const bool traces = verbose == 1;
    // Cleared first so that every failure leaves an empty message ID.
    if (messageId != nullptr) messageId[0] = '\0';
    MessageObject object(creator);
    if (!object.made()) return ZorErr::kMemory;
    TypV2ErrorCode result = object.setUp(keyFolder);
    // A failed set-up returns at once; the MessageObject destructor still kills the object.
    if (result != ZorErr::kOk) return result;
    LibraryObject<TypV2FileRef> output;
    result = openReplacingFile(&object.creator, outputPath, output);
    if (result != ZorErr::kOk) return result;

    // No text path means no text. A named text file is read whole or the
    // message is not built: a message without the text its sender named, or
    // with the text cut at a zero byte, would go out as if nothing was lost.
    WipedBytes<> text;
    // A null path and an empty path both mean a message without text.
    const bool haveText = textPath != nullptr && textPath[0] != '\0';
    if (haveText) {
        result = readTextFile(&object.creator, textPath, text);
        if (result != ZorErr::kOk) return result;
    }
    if (traces) {
        if (haveText) trace(false, "inptextlen==%d\n", static_cast<int>(text.size()));
        trace(false, "username==%s\n", orEmpty(keyName));
        trace(false, "usernamesign==%s\n", orEmpty(signerName));
        trace(false, "inputpjfiles==%s\n", orEmpty(attachmentList));
    }
    // The crypto call gets a null text when there is none.
    const char* textBytes = haveText ? reinterpret_cast<const char*>(text.get()) : nullptr;
    // messageId later receives all kMessageIdSize bytes of this buffer, so the caller's buffer
    // must be at least that large.
    char id[TypV2CryptoInterface::kMessageIdSize] = {0};
    std::uint8_t* handed = nullptr;
    std::uint64_t blockLength = 0;
    // withHttps chooses CrypterSigner, otherwise CrypterSignerGris. Both take the hex password as
    // given and write the message ID into id.
    if (withHttps) {
        result = object.message->CrypterSigner(keyName, hexPassword, signerName, signerPassPhrase, to, cc, bcc, replyTo,
                                               subject, sendDate, readyXml, textBytes, attachmentList, nullptr, &handed,
                                               &blockLength, id);
        if (traces) trace(false, "CrypterSigner==%d\n", static_cast<int>(result));
    } else {
        result = object.message->CrypterSignerGris(keyName, hexPassword, signerName, signerPassPhrase, to, cc, bcc,
                                                   replyTo, subject, sendDate, readyXml, textBytes, attachmentList,
                                                   nullptr, &handed, &blockLength, id, nullptr);
        if (traces) trace(false, "CrypterSignerGris==%d\n", static_cast<int>(result));
    }
    // From this line on, the handed block is owned here, on failure too.
    const PlainBytes<> block(handed, static_cast<std::size_t>(blockLength));
    if (result == ZorErr::kOk && traces) {
        trace(false, "messageid==%s\n", id);
        trace(false, "outputlen==%d\n", static_cast<int>(blockLength));
        trace(false, "outputfile==%s\n", orEmpty(outputPath));
    }
    // The crypto result is passed in, so a failed build discards the output file and keeps its own
    // code.
    result = finishOutput(output.get(), block.get(), blockLength, result);
    // The ID is copied only once the block file has been committed.
    if (result == ZorErr::kOk && messageId != nullptr) std::memcpy(messageId, id, sizeof id);
    return result;
}

// Checks run in a fixed order: a null block, folder or pass phrase gives kNullInput before a null
// text pointer gives kNullBuffer. *textOut is cleared only once that pointer is known to be
// usable.
TypV2ErrorCode plainmessage::decryptGreyInMemory(TypV2InstanceCreator& creator, bool verbose, const unsigned char* grey,
                                                 int64_t length, const char* keyFolder, const char* keyPassPhrase,
                                                 char** textOut) {
    TypV2ErrorCode result = ZorErr::kOk;
    if (grey == nullptr || keyFolder == nullptr || keyPassPhrase == nullptr)
        result = ZorErr::kNullInput;
    else if (textOut == nullptr)
        result = ZorErr::kNullBuffer;
    if (result != ZorErr::kOk) return result;
    *textOut = nullptr;
    // The length is checked before a byte of the block is read: the verbose
    // form reads the whole block first.
    if (length < 0) return ZorErr::kNullText;
    // A negative length has already given kNullText; a length above kMaxBlock gives
    // kBlockTooLarge.
    const auto greyLength = static_cast<std::uint64_t>(length);
    if (greyLength > TypV2CryptoInterface::kMaxBlock) return ZorErr::kBlockTooLarge;
    LibraryObject<TypV2Utils> utils;
    result = makeObject(&creator, utils);
    if (result != ZorErr::kOk) return result;
    // Once this allocation succeeds, every path ends at the Kill below.
    std::unique_ptr<TypV2CryptoInterface> message(new (std::nothrow) TypV2CryptoInterface);
    if (!message) return ZorErr::kMemory;
    result = message->InitCreate(&creator, keyFolder, keyFolder);
    // The verbose text starts with the grey block's own routing XML, which
    // lists every recipient.
    WipedBytes<char> greyRouting;
    // In the verbose form the grey block is loaded as a tree only to copy its routing XML. A load
    // that fails with anything but kMemory leaves greyRouting empty, and the extraction below
    // reports the fault.
    if (result == ZorErr::kOk && verbose) {
        BlockTree block;
        result = makeObject(&creator, block, &creator);
        char* routing = nullptr;
        if (result == ZorErr::kOk) {
            // A block that does not load fails below with its own code; one
            // that loads must give its routing, or the text goes without it.
            const TypV2ErrorCode loaded = block->LoadFlatData(grey, greyLength);
            if (loaded == ZorErr::kMemory)
                result = loaded;
            else if (loaded == ZorErr::kOk)
                result = block->GetXMLForkCopy(&routing);
        }
        // greyRouting owns the copy, or stays null if none was made.
        greyRouting.resetText(routing);
    }
    char* routingText = nullptr;
    std::uint8_t* greenData = nullptr;
    std::uint64_t greenLength = 0;
    char keyFileName[kMaxGreyKeyFileName + 1] = {0};
    // Extracts the routing text and the green data from the grey block. The next lines give both
    // to owners at once, whatever the result.
    if (result == ZorErr::kOk)
        result = message->ExtractVertFromGrisBlock(grey, greyLength, &routingText, &greenData, &greenLength);
    WipedBytes<char> routing;
    routing.resetText(routingText);
    const PlainBytes<> green(greenData, static_cast<std::size_t>(greenLength));
    // The key file name is the routing's "<C>" value, or empty when there is none.
    if (result == ZorErr::kOk) keyFileNameOf(utils.get(), routingText, keyFileName);
    // The pass phrase becomes a 64-digit hex password in a 65-byte secret buffer. A buffer that
    // could not be made gives kMemory.
    SecretBuffer hexPassword(65);
    if (result == ZorErr::kOk && !hexPassword.valid()) result = ZorErr::kMemory;
    if (result == ZorErr::kOk) result = plainaes::buildHexPassword(creator, keyPassPhrase, hexPassword.chars());
    TypV2BlockCell* redRaw = nullptr;
    if (result == ZorErr::kOk)
        result = message->DeCrypterVertFlat(green.get(), greenLength, keyFileName, hexPassword.chars(), &redRaw);
    // red takes the decrypted tree, and frees it even when a later step fails.
    BlockTree red(redRaw);
    // The red tree is checked against the routing before any text is made.
    if (result == ZorErr::kOk) result = message->CheckRedSender(routingText, red.get());
    // The text is handed out whole or not at all.
    WipedBytes<char> text;
    if (result == ZorErr::kOk) {
        // The whole block is the owner's to wipe: the export fills it later.
        const std::uint64_t capacity = 2 * greenLength + 4096;
        text.reset(static_cast<char*>(std::calloc(capacity, 1)), static_cast<std::size_t>(capacity));
        if (!text) {
            result = ZorErr::kMemory;
        } else {
            std::int64_t position = 0;
            result = red->ExportBlockAsXML(text.get(), &position, static_cast<std::int64_t>(capacity),
                                           TypV2BlockCell::kExportWithData);
        }
    }
    // The verbose text is rebuilt as <GREY>, the routing, </GREY> and then the export. A
    // 100-character routing and a 500-character export need 6 + 100 + 7 + 500 + 1 = 614 bytes.
    if (result == ZorErr::kOk && verbose && greyRouting) {
        static constexpr char kOpen[] = "<GREY>", kClose[] = "</GREY>";
        const std::size_t routingLength = std::strlen(greyRouting.get());
        const std::size_t exported = std::strlen(text.get());
        char* combined =
            static_cast<char*>(std::malloc(sizeof kOpen - 1 + routingLength + sizeof kClose - 1 + exported + 1));
        if (combined == nullptr) {
            result = ZorErr::kMemory;
        } else {
            char* at = combined;
            // memcpy returns its destination, so each line moves at past what it copied.
            at = static_cast<char*>(std::memcpy(at, kOpen, sizeof kOpen - 1)) + sizeof kOpen - 1;
            at = static_cast<char*>(std::memcpy(at, greyRouting.get(), routingLength)) + routingLength;
            at = static_cast<char*>(std::memcpy(at, kClose, sizeof kClose - 1)) + sizeof kClose - 1;
            // The export is copied together with its zero byte, which ends the combined text.
            std::memcpy(at, text.get(), exported + 1);
            // text now holds the combined buffer.
            text.resetText(combined);
        }
    }
    // On success the caller owns the text; on failure text and every other owner release what they
    // hold when the call returns.
    if (result == ZorErr::kOk) *textOut = text.release();
    message->Kill();
    return result;
}

// Makes a utils object with the caller's creator for this one call; a failure to make it returns
// that failure's code.
TypV2ErrorCode plainmessage::extractSmallValue(TypV2InstanceCreator& creator, const char* text, const char* tag,
                                               int64_t occurrence, char* out, int64_t start, int64_t maximum) {
    LibraryObject<TypV2Utils> utils;
    const TypV2ErrorCode result = makeObject(&creator, utils);
    if (result != ZorErr::kOk) return result;
    return utils->ExtractSmallValueFromXMLLight(text, tag, occurrence, out, start, maximum);
}

// Here the grey block comes from a file, read whole. The same extraction, key file lookup and
// sender check follow as in the in-memory form, without the verbose routing.
TypV2ErrorCode plainmessage::decryptGreyFile(TypV2InstanceCreator& creator, const char* path, const char* keyFolder,
                                             const char* hexPassword, TypV2BlockCell** red) {
    // Cleared first, so the caller's pointer is null on every failure.
    if (red != nullptr) *red = nullptr;
    LibraryObject<TypV2Utils> utils;
    TypV2ErrorCode result = makeObject(&creator, utils);
    if (result != ZorErr::kOk) return result;
    std::unique_ptr<TypV2CryptoInterface> message(new (std::nothrow) TypV2CryptoInterface);
    if (!message) return ZorErr::kMemory;
    result = message->InitCreate(&creator, keyFolder, keyFolder);
    WipedBytes<> file;
    if (result == ZorErr::kOk) result = readWholeFile(&creator, path, file);
    char* routingText = nullptr;
    std::uint8_t* greenData = nullptr;
    std::uint64_t greenLength = 0;
    if (result == ZorErr::kOk)
        result = message->ExtractVertFromGrisBlock(file.get(), file.size(), &routingText, &greenData, &greenLength);
    WipedBytes<char> routing;
    routing.resetText(routingText);
    const PlainBytes<> green(greenData, static_cast<std::size_t>(greenLength));
    if (result == ZorErr::kOk) {
        char keyFileName[kMaxGreyKeyFileName + 1] = {0};
        keyFileNameOf(utils.get(), routingText, keyFileName);
        TypV2BlockCell* redRaw = nullptr;
        result = message->DeCrypterVertFlat(green.get(), greenLength, keyFileName, hexPassword,
                                            red != nullptr ? &redRaw : nullptr);
        BlockTree opened(redRaw);
        if (result == ZorErr::kOk) result = message->CheckRedSender(routingText, opened.get());
        if (result == ZorErr::kOk) *red = opened.release();
    }
    message->Kill();
    return result;
}

// Logs the result under the verbose or the plain call's name, as the flag chose.
TypV2ErrorCode plainmessage::decryptGreyInMemoryLogged(TypV2InstanceCreator& creator, bool verbose,
                                                       const unsigned char* grey, int64_t length, const char* keyFolder,
                                                       const char* keyPassPhrase, char** textOut) {
    const TypV2ErrorCode result =
        decryptGreyInMemory(creator, verbose, grey, length, keyFolder, keyPassPhrase, textOut);
    librarylog::put(verbose ? "Zor2decrypterGrisMemVerbose return : %d  " : "Zor2decrypterGrisMem return : %d  ",
                    static_cast<int>(result));
    return result;
}

namespace {

// Early returns print nothing. Past set-up, output comes in this order: traces, the ERRCODE
// element, the auth text on failure when traced, the RESULT element on success when resultFlag is
// not 0, and the SIGNATUREBLANC element whenever an auth text came back.
TypV2ErrorCode httpsRoutingBody(TypV2InstanceCreator& creator, Printout& printed, const char* path,
                                const char* keyFolder, int64_t resultFlag, int64_t verbose) {
    const bool traces = verbose == 1;
    MessageObject object(creator);
    if (!object.made()) return ZorErr::kMemory;
    // A null folder skips the length check.
    if (keyFolder != nullptr && std::strlen(keyFolder) > kMaxRoutingKeyFolder) return ZorErr::kXmlTooLong;
    TypV2ErrorCode result = object.setUp(keyFolder);
    if (result != ZorErr::kOk) return result;

    WipedBytes<> file;
    result = readWholeFile(&object.creator, path, file);
    if (result == ZorErr::kOk && traces) printed.add("inptextlen==%d\n", static_cast<int>(file.size()));
    char* routingText = nullptr;
    char* authText = nullptr;
    // The extraction writes the key file name and the signer name into fixed buffers of the
    // interface's sizes.
    char keyFileName[TypV2CryptoInterface::kKeyFileNameSize] = {0};
    char signName[TypV2CryptoInterface::kSignNameSize] = {0};
    if (result == ZorErr::kOk)
        result = object.message->ExtractRoutageOnlyFromHTTPSBlock(file.get(), file.size(), &routingText, keyFileName,
                                                                  signName, &authText);
    WipedBytes<char> routing;
    routing.resetText(routingText);
    // authXml takes ownership of the auth text, given no length.
    const PlainBytes<char> authXml(authText, 0);
    if (traces) printed.add("ExtractRoutageOnlyFromHTTPSBlock : %d\n", static_cast<int>(result));
    printed.add("<ERRCODE>%d</ERRCODE>", static_cast<int>(result));
    if (result != ZorErr::kOk && traces && authXml) printed.add("signatureblanc : %s\n", authXml.get());
    if (result == ZorErr::kOk) {
        if (traces) {
            printed.add("xmloutput : %s\n", orEmpty(routing.get()));
            printed.add("usernamekeyfilechiffrement : %s\n", keyFileName);
            printed.add("foundsignname : %s\n", signName);
        }
        if (resultFlag != 0) {
            printed.add("%s", "<RESULT>");
            printed.add("%s", orEmpty(routing.get()));
            printed.add("%s", "</RESULT>");
        }
    }
    if (authXml) printed.add("<SIGNATUREBLANC>%s</SIGNATUREBLANC>", authXml.get());
    return result;
}

TypV2ErrorCode greyRoutingBody(TypV2InstanceCreator& creator, Printout& printed, const char* path, char** routingOut,
                               int64_t resultFlag, int64_t verbose) {
    const bool traces = verbose == 1;
    MessageObject object(creator);
    if (!object.made()) return ZorErr::kMemory;
    // The grey routing is read with an empty key folder.
    TypV2ErrorCode result = object.setUp("");
    if (result != ZorErr::kOk) return result;

    WipedBytes<> file;
    result = readWholeFile(&object.creator, path, file);
    if (result == ZorErr::kOk && traces) printed.add("inptextlen==%d\n", static_cast<int>(file.size()));
    char* routingText = nullptr;
    if (result == ZorErr::kOk)
        result = object.message->ExtractRoutageOnlyFromGrisBlock(file.get(), file.size(), &routingText);
    WipedBytes<char> routing;
    routing.resetText(routingText);
    if (traces) printed.add("ExtractRoutageOnlyFromGrisBlock : %d\n", static_cast<int>(result));
    printed.add("<ERRCODE>%d</ERRCODE>", static_cast<int>(result));
    if (result == ZorErr::kOk) {
        if (traces) printed.add("xmloutput : %s\n", orEmpty(routing.get()));
        if (resultFlag != 0) {
            printed.add("%s", "<RESULT>");
            printed.add("%s", orEmpty(routing.get()));
            printed.add("%s", "</RESULT>");
        }
    }
    // The routing goes to routingOut only on success; otherwise routing wipes and frees it.
    if (routingOut != nullptr && result == ZorErr::kOk) *routingOut = routing.release();
    return result;
}

}  // namespace

TypV2ErrorCode plainmessage::printHttpsRouting(TypV2InstanceCreator& creator, const char* path, const char* keyFolder,
                                               int64_t resultFlag, int64_t verbose) {
    // Runs the body inside printedCall, so its printout comes out whole or not at all.
    return printedCall(
        [&](Printout& printed) { return httpsRoutingBody(creator, printed, path, keyFolder, resultFlag, verbose); });
}

TypV2ErrorCode plainmessage::printGreyRouting(TypV2InstanceCreator& creator, const char* path, char** routingOut,
                                              int64_t resultFlag, int64_t verbose) {
    // Cleared first, so every failure leaves the caller's pointer null.
    if (routingOut != nullptr) *routingOut = nullptr;
    // The routing is handed out only once everything is printed.
    char* routing = nullptr;
    const TypV2ErrorCode result = printedCall([&](Printout& printed) {
        return greyRoutingBody(creator, printed, path, routingOut != nullptr ? &routing : nullptr, resultFlag, verbose);
    });
    // A routing that came back with a failed result is wiped over its length and freed rather than
    // handed out.
    if (result == ZorErr::kOk && routingOut != nullptr)
        *routingOut = routing;
    else if (routing != nullptr)
        stringhelpers::wipeAndFree(routing, static_cast<int64_t>(std::strlen(routing)));
    return result;
}

TypV2ErrorCode plainmessage::buildHttpsBlockInMemory(TypV2InstanceCreator& creator, const char* text,
                                                     const char* attachmentList, const char* keyName,
                                                     const char* signerName, const char* keyPassPhrase,
                                                     char* signerPassPhrase, const char* keyFolder, const char* to,
                                                     const char* cc, const char* bcc, const char* replyTo,
                                                     const char* subject, const char* sendDate, unsigned char** https,
                                                     int64_t* length, char* messageId, int64_t verbose) {
    const bool traces = verbose == 1;
    TypV2ErrorCode result = ZorErr::kOk;
    // An over-long key pass phrase gives kBadHexKey, while a null or over-long signer pass phrase
    // or a null folder gives kNullInput. Each other null argument has its own code, checked in
    // this order.
    if (text == nullptr || attachmentList == nullptr || keyName == nullptr || signerName == nullptr ||
        keyPassPhrase == nullptr)
        result = ZorErr::kNullInput;
    else if (std::strlen(keyPassPhrase) > kMaxPassPhrase)
        result = ZorErr::kBadHexKey;
    else if (signerPassPhrase == nullptr || std::strlen(signerPassPhrase) > kMaxPassPhrase || keyFolder == nullptr)
        result = ZorErr::kNullInput;
    else if (to == nullptr || cc == nullptr || bcc == nullptr || replyTo == nullptr)
        result = ZorErr::kNoRecipientText;
    else if (subject == nullptr)
        result = ZorErr::kNoSubject;
    else if (sendDate == nullptr)
        result = ZorErr::kNullSendDate;
    else if (https == nullptr)
        result = ZorErr::kNullBuffer;
    else if (length == nullptr)
        result = ZorErr::kNullLength;
    else if (messageId == nullptr)
        result = ZorErr::kNoMessageIdOutput;
    // messageId is cleared whenever it is given, even when an earlier check has already failed.
    if (messageId != nullptr) messageId[0] = '\0';

    if (result == ZorErr::kOk) {
        std::unique_ptr<TypV2CryptoInterface> message(new (std::nothrow) TypV2CryptoInterface);
        if (!message) result = ZorErr::kMemory;
        if (result == ZorErr::kOk) result = message->InitCreate(&creator, keyFolder, keyFolder);
        if (result == ZorErr::kOk) {
            // The key pass phrase becomes a hex password; the signer pass phrase goes to
            // CrypterSigner as given.
            SecretBuffer hexPassword(65);
            result = hexPassword.valid() ? plainaes::buildHexPassword(creator, keyPassPhrase, hexPassword.chars())
                                         : ZorErr::kMemory;
            if (result == ZorErr::kOk) {
                if (traces) {
                    trace(false, "username==%s\n", keyName);
                    trace(false, "usernamesign==%s\n", signerName);
                    trace(false, "inputpjfiles==%s\n", attachmentList);
                }
                char id[TypV2CryptoInterface::kMessageIdSize] = {0};
                std::uint8_t* block = nullptr;
                std::uint64_t blockLength = 0;
                // The text comes from memory, and readyXml is passed as an empty string.
                result = message->CrypterSigner(keyName, hexPassword.chars(), signerName, signerPassPhrase, to, cc, bcc,
                                                replyTo, subject, sendDate, "", text, attachmentList, nullptr, &block,
                                                &blockLength, id);
                if (traces) trace(false, "CrypterSigner==%d\n", static_cast<int>(result));
                // Only on success does the caller get the block and its length; from then on the
                // caller owns the block.
                if (result == ZorErr::kOk) {
                    *https = block;
                    *length = static_cast<int64_t>(blockLength);
                    if (traces) {
                        trace(false, "messageid==%s\n", id);
                        trace(false, "messageid==%s\n", id);
                    }
                    // messageId receives all kMessageIdSize bytes of id.
                    std::memcpy(messageId, id, sizeof id);
                }
            }
        }
        if (message) message->Kill();
    }
    // Every call logs its result, whichever check or step ended it.
    librarylog::put("Zor2CrypterMem return : %d  ", static_cast<int>(result));
    return result;
}
