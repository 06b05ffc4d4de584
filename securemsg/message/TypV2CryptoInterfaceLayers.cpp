// Building a message: the red, ZORV, green, grey and HTTPS layers, the
// attachments and the builder entry points.

#include "message/TypV2CryptoInterface.h"

#include "message/RoutingLimits.h"
#include "blocks/TypV2BlockCell.h"
#include "core/LibraryObject.h"
#include "core/SecretBuffer.h"
#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "otp/TypZorvanelV2.h"
#include "core/LibraryLog.h"
#include "signature/TypZorV2Signature.h"
#include "core/Base64.h"
#include "core/MakeObject.h"
#include "core/OwnedBytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Digest mode signs the file attachments and the grey block's "AUTH" fork; buildMessage also
// passes it to GetRouge, which signs the text and the red flat with it.
constexpr std::int64_t kSignModeDigest = 1;    // RSA signature of the SHA-512 digest
// Used for attachments from a memory array; GetRouge3 also sets the signer's signataire to the
// sender before signing the text when it is given this mode.
constexpr std::int64_t kSignModeInMemory = 3;  // attachments from memory
// Counts the bytes between "<PJZor2V2>" and its closing mark, without the marks; an entry longer
// than this is refused.
constexpr std::size_t kMaxListEntry = 6144;    // content of one <PJZor2V2> element
// The extraction buffers below are one byte larger, for the zero byte behind an encoded value of
// this full length.
constexpr std::size_t kMaxEncodedPath = 4096;
constexpr std::size_t kMaxEncodedName = 1024;
// Decoded path limit, passed to base64::decode for each list entry.
constexpr std::size_t kMaxPath = 2048;
// Also bounds a display name handed to GetDF: 513 characters gives kBadAttachmentEntry before the
// file is opened.
constexpr std::size_t kMaxDisplayName = 512;
// List entries are counted from 1, so 99 well-formed entries pass and the 100th gives
// kTooManyEntries.
constexpr int kMaxAttachments = 99;  // list entries and paths
// The array reader stops after this many entries even when no entry without content has been
// reached.
constexpr int kMaxArrayEntries = 100;
// Both the size of the path array and the capacity handed to GetElementsFromList through count.
constexpr std::int64_t kListCapacity = 100;

// A null text and an empty text count alike as not given.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The routing's own elements, and those the readers hand it out in: the
// routing-only readers' "<RESULT>" (before "<SIGNATUREBLANC>"), the verbose
// grey reader's "<GREY>", the red block tree as XML text.
constexpr std::string_view kRoutingElements[] = {"C", "F", "R", "I", "TE", "D", "CC", "S"};
// Those the builder writes itself around a ready routing; the readers take
// the first of each, which would be the ready routing's.
constexpr std::string_view kBuilderElements[] = {"C", "R", "I", "TE", "S"};
// The recipients of a ready routing, which the mail reads as address lists.
constexpr const char* kReadyAddressElements[] = {"D", "CC"};
// Names that frame the routing: "M" and "XS", which the builder writes, and the wrappers and block
// names the readers put around it. Both the extra XML and the ready XML are checked against them.
constexpr std::string_view kFraming[] = {"M",    "XS",  "RESULT", "SIGNATUREBLANC", "GREY", "RED",
                                         "ROUT", "XML", "DATA",   "TEXT",           "PJ"};

// A linear search with exact, case-sensitive comparison, so "f" does not match "F".
template <std::size_t N>
bool among(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Plain ASCII ranges are used so the result does not depend on the locale; bytes of 0x80 and above
// are never part of a name.
bool asciiLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether text holds an element mark "<name>" or "</name>" (the name of
// ASCII letters and digits: what an XML light value is found by) whose name
// is wanted.
template <typename Wanted>
bool holdsMark(std::string_view text, Wanted wanted) {
    // The search restarts one byte after each '<', so in "<<F>" the second '<' is still tried and
    // "<F>" is found.
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        std::size_t start = at + 1;
        // At most one slash is skipped, so "<//F>" is not a mark.
        if (start < text.size() && text[start] == '/') ++start;
        std::size_t end = start;
        while (end < text.size() && asciiLetterOrDigit(text[end])) ++end;
        if (end > start && end < text.size() && text[end] == '>' && wanted(text.substr(start, end - start)))
            return true;
    }
    return false;
}

// Whether each address of a comma-separated list stays within what the mail
// takes: its bytes other than blanks (which the mail drops) are counted.
bool addressesFit(std::string_view list) {
    // Counts the non-blank bytes of the current address only. For "a b,  cd" the first address
    // counts 2 and the second 2.
    std::size_t length = 0;
    for (char c : list) {
        // A comma starts the next address. Blanks are not counted, and the pre-increment makes the
        // byte numbered kMaxAddress + 1 fail at once.
        if (c == ',')
            length = 0;
        else if (c != ' ' && ++length > routinglimits::kMaxAddress)
            return false;
    }
    // An empty or null-free list with no address always fits.
    return true;
}

// The same for every value of the named element in an XML text.
bool elementAddressesFit(std::string_view xml, std::string_view name) {
    // Marks are built exactly as written, so a differently cased "<cc>" is not measured.
    const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
    // Each opening mark is measured, not only the first, since the mail reads every value.
    for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        const std::size_t end = xml.find(close, start);
        // Without a closing mark the value runs to the end of the XML text and is measured in
        // full.
        if (!addressesFit(xml.substr(start, end == std::string_view::npos ? end : end - start))) return false;
    }
    return true;
}

// Sign blocks take a 32-bit length; larger data is refused by the digest.
std::uint32_t signLength(std::uint64_t length) {
    // Example: 5,000,000,000 bytes gives 4,294,967,295, so the length handed to the signer is
    // never wrapped to a small number.
    return length > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(length);
}

}  // namespace

// Builds one block in a tree object that lives only for this call, gives it the name, the XML fork
// and the data, and flattens it into a new buffer written to out. ZORV, DATA and AUTH are all made
// this way, and the first failing step's code is returned.
TypV2ErrorCode TypV2CryptoInterface::flatLeaf(const char* name, const char* xml, const std::uint8_t* data,
                                              std::uint64_t length, std::uint8_t** out, std::uint64_t* outLength) {
    BlockTree block;
    TypV2ErrorCode result = makeObject(creator_, block, creator_);
    if (result == ZorErr::kOk) result = block->SetData(name, xml, data, length);
    if (result == ZorErr::kOk) result = block->GetFlatData(out, outLength, nullptr);
    return result;
}

// Reads one attachment file, signs its bytes in digest mode and makes "<AT><N>Base64
// name</N></AT>" followed by the sign block. On success the bytes pass to the caller; on failure
// the outputs stay empty.
TypV2ErrorCode TypV2CryptoInterface::GetDF(TypZorV2Signature* signer, const char* path, const char* displayName,
                                           std::uint8_t** data, std::uint64_t* length, std::string* xml) {
    if (path == nullptr) return ZorErr::kNullInput;
    // Null outputs are refused before they are reset. After this point every failure leaves data
    // null, length 0 and xml empty.
    if (data == nullptr) return ZorErr::kNullBuffer;
    if (length == nullptr) return ZorErr::kNullLength;
    if (xml == nullptr) return ZorErr::kNoXmlFork;
    *data = nullptr;
    *length = 0;
    xml->clear();
    if (displayName != nullptr && std::strlen(displayName) > kMaxDisplayName) return ZorErr::kBadAttachmentEntry;
    if (signer == nullptr) return ZorErr::kNullInput;

    LibraryObject<TypV2FileRef> file;
    TypV2ErrorCode result = makeObject(creator_, file);
    if (result != ZorErr::kOk) return result;
    result = file->SetFileName(path);
    // Each step runs only if all the ones before it succeeded, and the first failing code is kept.
    if (result == ZorErr::kOk) result = file->OpenDF(TypV2FileRef::kRead);
    std::int64_t size = 0;
    if (result == ZorErr::kOk) result = file->GetLength(&size);
    // A file that says it is too large is refused before it is read. One
    // that says less is read for what it holds, up to one byte past the
    // largest attachment, which refuses it too.
    if (result == ZorErr::kOk && static_cast<std::uint64_t>(size) > GetTailleMaxPJ())
        result = ZorErr::kAttachmentTooLarge;
    std::uint8_t* read = nullptr;
    std::int64_t readLength = 0;
    if (result == ZorErr::kOk) result = file->GetDF(&read, &readLength, static_cast<std::int64_t>(GetTailleMaxPJ()));
    // The guard owns whatever was read, so each return below releases it unless release() hands it
    // to the caller.
    WipedBytes<> bytes(read, static_cast<std::size_t>(readLength));
    // Closed on every path, including a failed open or read.
    file->CloseDF();
    // Checks what was actually read, not the length the file reported.
    if (result == ZorErr::kOk && bytes.size() > GetTailleMaxPJ()) result = ZorErr::kAttachmentTooLarge;

    // The signer writes its XML sign block into this fixed-size buffer.
    SecretBuffer signBlock(kSignBlockCapacity);
    if (result == ZorErr::kOk && !signBlock.valid()) result = ZorErr::kMemory;
    if (result == ZorErr::kOk)
        result =
            signer->GetSignatureXMLLight(bytes.get(), signLength(bytes.size()), signBlock.chars(), kSignModeDigest);
    if (result != ZorErr::kOk) return result;

    // Filled only when no display name is given, and then with the file's name without its folder.
    char fileName[512] = {0};
    if (displayName == nullptr) file->GetFileNameWithoutPath(fileName);
    const char* name = displayName != nullptr ? displayName : fileName;
    // The cleaned name is written into a zeroed buffer one byte longer than the name. The resize
    // then cuts it at its first zero byte.
    std::string cleaned(std::strlen(name) + 1, '\0');
    file->CleanBadChars(name, cleaned.data());
    cleaned.resize(std::strlen(cleaned.c_str()));
    std::string encoded;
    // The name goes in as Base64, so no byte of it can form a mark inside the attachment XML.
    result = base64::encode(cleaned.data(), cleaned.size(), encoded);
    if (result != ZorErr::kOk) return result;
    *xml = "<AT><N>" + encoded + "</N></AT>" + signBlock.chars();
    *length = bytes.size();
    *data = bytes.release();
    return ZorErr::kOk;
}

// Unlike GetDF, content is written raw inside "<AT>" and no name is encoded. The bytes are signed
// in the in-memory mode and are not copied or kept here.
TypV2ErrorCode TypV2CryptoInterface::SIGNpjAndGetXml(TypZorV2Signature* signer, const char* content,
                                                     const std::uint8_t* data, std::uint64_t length, std::string* xml) {
    if (content == nullptr || signer == nullptr || data == nullptr) return ZorErr::kNullInput;
    if (xml == nullptr) return ZorErr::kNoXmlFork;
    xml->clear();
    // Refused before any signing. A length made from a negative int32 lands here as a huge value.
    if (length > GetTailleMaxPJ()) return ZorErr::kAttachmentTooLarge;
    SecretBuffer signBlock(kSignBlockCapacity);
    if (!signBlock.valid()) return ZorErr::kMemory;
    TypV2ErrorCode result =
        signer->GetSignatureXMLLight(data, signLength(length), signBlock.chars(), kSignModeInMemory);
    if (result != ZorErr::kOk) return result;
    *xml = std::string("<AT>") + content + "</AT>" + signBlock.chars();
    return ZorErr::kOk;
}

// Adds one file as a "PJ" sub-block of the red tree. The XML fork is the attachment XML from GetDF
// and the data is the file bytes. The guard releases the read buffer on return whether or not
// adding succeeded.
TypV2ErrorCode TypV2CryptoInterface::addFileAttachment(TypV2BlockCell* red, TypZorV2Signature* signer, const char* path,
                                                       const char* displayName) {
    std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    std::string xml;
    TypV2ErrorCode result = GetDF(signer, path, displayName, &data, &length, &xml);
    const WipedBytes<> bytes(data, static_cast<std::size_t>(length));
    if (result == ZorErr::kOk) result = red->AddSubBlockWithData("PJ", xml.c_str(), data, length, nullptr);
    return result;
}

TypV2ErrorCode TypV2CryptoInterface::addAttachmentsFromList(TypV2BlockCell* red, TypZorV2Signature* signer,
                                                            const char* list) {
    const std::int64_t listLength = static_cast<std::int64_t>(std::strlen(list));
    // The list form is chosen only when "<PJZor2V2>" stands at offset 0, compared without case.
    // Any other text, including one with leading blanks, is taken as "|"-separated paths.
    if (utils_->possubstringsimplenocase(list, listLength, 0, "<PJZor2V2>") == 0) {
        // List form: <PJZor2V2><NP>Base64 path</NP><NA>Base64 name</NA></PJZor2V2>...
        // The whole list is read before any file is. Only blanks and line
        // ends may stand between and after the elements: anything else (text
        // behind the last element, an element in another letter case, one
        // not closed or longer than its limit) is refused, not skipped, since
        // its sender believes it attached.
        constexpr std::string_view kOpen = "<PJZor2V2>";
        constexpr std::string_view kClose = "</PJZor2V2>";
        std::string_view rest(list, static_cast<std::size_t>(listLength));
        // Reused for every entry. Each value is copied into entries before the next extraction
        // overwrites it.
        std::vector<char> encodedPath(kMaxEncodedPath + 1), encodedName(kMaxEncodedName + 1);
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 1;; ++i) {
            // When only blanks remain, find_first_not_of gives npos and min() turns it into the
            // size, so the whole rest is dropped and the loop ends.
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t\r\n"), rest.size()));
            if (rest.empty()) break;
            if (!rest.starts_with(kOpen)) return ZorErr::kBadAttachmentEntry;
            // The closing mark is searched from behind the opening one, so the first "</PJZor2V2>"
            // ends the entry.
            const std::size_t close = rest.find(kClose, kOpen.size());
            if (close == std::string_view::npos || close - kOpen.size() > kMaxListEntry)
                return ZorErr::kBadAttachmentEntry;
            // Copied into a string so the utilities get a zero-terminated entry that stops at its
            // own closing mark.
            const std::string entry(rest.substr(kOpen.size(), close - kOpen.size()));
            rest.remove_prefix(close + kClose.size());
            // A second opening mark inside the entry, in any case, is refused. So is an entry
            // missing either "NP" or "NA" within its Base64 limit.
            if (utils_->possubstringsimplenocase(entry.c_str(), static_cast<std::int64_t>(entry.size()), 0,
                                                 "<PJZor2V2>") >= 0 ||
                utils_->ExtractSmallValueFromXMLLight(entry.c_str(), "NP", 1, encodedPath.data(), 0, kMaxEncodedPath) !=
                    ZorErr::kOk ||
                utils_->ExtractSmallValueFromXMLLight(entry.c_str(), "NA", 1, encodedName.data(), 0, kMaxEncodedName) !=
                    ZorErr::kOk)
                return ZorErr::kBadAttachmentEntry;
            // Tested after the entry has been parsed, so a malformed 100th entry gives
            // kBadAttachmentEntry rather than kTooManyEntries.
            if (i > kMaxAttachments) return ZorErr::kTooManyEntries;
            entries.emplace_back(encodedPath.data(), encodedName.data());
        }
        // The decode buffers are shared by all entries. Files are added in list order, and a
        // failure stops at once, leaving the attachments already added in the red tree.
        SecretBuffer path, name;
        std::size_t pathLength = 0, nameLength = 0;
        for (const auto& [encodedEntryPath, encodedEntryName] : entries) {
            TypV2ErrorCode result = base64::decode(encodedEntryPath, kMaxPath, path, pathLength);
            if (result == ZorErr::kOk) result = base64::decode(encodedEntryName, kMaxDisplayName, name, nameLength);
            if (result == ZorErr::kOk) result = addFileAttachment(red, signer, path.chars(), name.chars());
            if (result != ZorErr::kOk) return result;
        }
        return ZorErr::kOk;
    }
    // Path form: paths separated by "|".
    char* paths[kListCapacity] = {nullptr};
    // count goes in as the array's capacity and comes back as the number of paths found.
    std::int64_t count = kListCapacity;
    TypV2ErrorCode result = utils_->GetElementsFromList(list, '|', paths, &count);
    // Each path is added under its own file name, and the loop stops at the first failure.
    for (std::int64_t i = 0; i < count && result == ZorErr::kOk; ++i)
        result = addFileAttachment(red, signer, paths[i], nullptr);
    // Frees the entries found even when an attachment failed.
    utils_->FreeElementsListContent(paths, count);
    return result;
}

TypV2ErrorCode TypV2CryptoInterface::addAttachmentsFromArray(TypV2BlockCell* red, TypZorV2Signature* signer,
                                                             const TypV2BlockPJ* attachments) {
    // The array ends at the first entry with null content. Its data pointer and length are not
    // looked at.
    for (int i = 0; i < kMaxArrayEntries && attachments[i].content != nullptr; ++i) {
        const TypV2BlockPJ& entry = attachments[i];
        // A negative length, widened with its sign, counts as too large.
        const auto length = static_cast<std::uint64_t>(static_cast<std::int64_t>(entry.length));
        std::string xml;
        // A too-large length is refused here, before any block is added for that entry.
        TypV2ErrorCode result = SIGNpjAndGetXml(signer, entry.content, entry.data, length, &xml);
        if (result == ZorErr::kOk) result = red->AddSubBlockWithData("PJ", xml.c_str(), entry.data, length, nullptr);
        if (result != ZorErr::kOk) return result;
    }
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2CryptoInterface::GetRouge(TypZorV2Signature* signer, const char* keyName, const char* hexPassword,
                                              const char* sender, const char* signerPassPhrase, const char* to,
                                              const char* cc, const char* bcc, const char* replyTo, const char* subject,
                                              const char* sendDate, const char* readyXml, const char* text,
                                              const char* attachmentList, const TypV2BlockPJ* attachments,
                                              std::uint8_t** redFlat, std::uint64_t* redLength, char* redSignBlock,
                                              std::int64_t mode, const char* extraXml) {
    // A red flat built this way carries an empty key year code in its routing.
    return GetRouge3(signer, keyName, hexPassword, sender, signerPassPhrase, to, cc, bcc, replyTo, subject, sendDate,
                     readyXml, text, attachmentList, attachments, redFlat, redLength, redSignBlock, mode, extraXml, "");
}

TypV2ErrorCode TypV2CryptoInterface::GetRouge3(TypZorV2Signature* signer, const char* keyName, const char*,
                                               const char* sender, const char*, const char* to, const char* cc,
                                               const char* bcc, const char* replyTo, const char* subject,
                                               const char* sendDate, const char* readyXml, const char* text,
                                               const char* attachmentList, const TypV2BlockPJ* attachments,
                                               std::uint8_t** redFlat, std::uint64_t* redLength, char* redSignBlock,
                                               std::int64_t mode, const char* extraXml, const char* keyYearCode) {
    // Null outputs are refused before reset. Past this line, every failure leaves redFlat null,
    // redLength 0 and redSignBlock empty.
    if (redFlat == nullptr || redLength == nullptr || redSignBlock == nullptr) return ZorErr::kNullBufferArg;
    *redFlat = nullptr;
    *redLength = 0;
    redSignBlock[0] = '\0';
    if (signer == nullptr) return ZorErr::kNullInput;
    if (utils_ == nullptr) return ZorErr::kMemory;

    BlockTree red;
    TypV2ErrorCode result = makeObject(creator_, red, creator_);
    // The red tree is named "RED". ROUT, TEXT and the PJ blocks are added to it as sub-blocks, in
    // that order.
    if (result == ZorErr::kOk) result = red->SetBlockName("RED");

    char* routing = nullptr;
    // A null key year code becomes "". The routing text comes back in a new buffer.
    if (result == ZorErr::kOk)
        result = GetServiceXMLRoutage(&routing, keyName, sender, to, cc, bcc, replyTo, subject, sendDate, readyXml,
                                      extraXml, keyYearCode != nullptr ? keyYearCode : "");
    // The guard takes the routing text, so each return releases it, after the ROUT block has been
    // made from it.
    const PlainBytes<char> routingText(routing, 0);
    // ROUT carries the routing only as its XML fork and has no data.
    if (result == ZorErr::kOk) result = red->AddSubBlockWithData("ROUT", routing, nullptr, 0, nullptr);

    // Without text no TEXT block is made. A failure before this skips it too.
    if (result == ZorErr::kOk && text != nullptr) {
        // In the in-memory mode, the sender is set on the signer before anything is signed.
        if (mode == kSignModeInMemory) result = signer->setsignataire(sender);
        SecretBuffer signBlock(kSignBlockCapacity);
        if (result == ZorErr::kOk && !signBlock.valid()) result = ZorErr::kMemory;
        // The text is signed and stored without its zero byte.
        const std::uint64_t textLength = std::strlen(text);
        const auto* textBytes = reinterpret_cast<const std::uint8_t*>(text);
        if (result == ZorErr::kOk)
            result = signer->GetSignatureXMLLight(textBytes, signLength(textLength), signBlock.chars(), mode);
        // TEXT holds the sign block as its XML fork and the text bytes as its data.
        if (result == ZorErr::kOk)
            result = red->AddSubBlockWithData("TEXT", signBlock.chars(), textBytes, textLength, nullptr);
    }
    if (result == ZorErr::kOk) {
        // Only one source is used: a non-null list wins and the array is ignored.
        if (attachmentList != nullptr)
            result = addAttachmentsFromList(red.get(), signer, attachmentList);
        else if (attachments != nullptr)
            result = addAttachmentsFromArray(red.get(), signer, attachments);
    }

    std::uint8_t* flatData = nullptr;
    std::uint64_t flatLength = 0;
    if (result == ZorErr::kOk) result = red->GetFlatData(&flatData, &flatLength, nullptr);
    // The guard owns the flat red tree until it passes to the caller.
    WipedBytes<> flat(flatData, static_cast<std::size_t>(flatLength));
    if (result == ZorErr::kOk)
        result = signer->GetSignatureXMLLight(flat.get(), signLength(flatLength), redSignBlock, mode);
    if (result != ZorErr::kOk) {
        // Cleared again, so a failure never hands out a sign block without a red flat.
        redSignBlock[0] = '\0';
        return result;
    }
    *redFlat = flat.release();
    *redLength = flatLength;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2CryptoInterface::GetVert(const char* keyName, const char* hexPassword, const char* redSignBlock,
                                             const std::uint8_t* redFlat, std::uint64_t length, std::uint8_t** green,
                                             std::uint64_t* greenLength) {
    // A green block built this way is enciphered with an empty key year code.
    return GetVert3(keyName, hexPassword, redSignBlock, redFlat, length, green, greenLength, "");
}

TypV2ErrorCode TypV2CryptoInterface::GetVert3(const char* keyName, const char* hexPassword, const char* redSignBlock,
                                              const std::uint8_t* redFlat, std::uint64_t length, std::uint8_t** green,
                                              std::uint64_t* greenLength, const char* keyYearCode) {
    if (green == nullptr || greenLength == nullptr) return ZorErr::kNullBufferArg;
    *green = nullptr;
    *greenLength = 0;
    std::uint8_t* zorvData = nullptr;
    std::uint64_t zorvLength = 0;
    // ZORV pairs the red sign block, as XML fork, with the red flat, as data.
    TypV2ErrorCode result = flatLeaf("ZORV", redSignBlock, redFlat, length, &zorvData, &zorvLength);
    // The ZORV flat lives only in this guard. Only its enciphered form leaves the method.
    const WipedBytes<> zorv(zorvData, static_cast<std::size_t>(zorvLength));
    if (result != ZorErr::kOk) return result;

    LibraryObject<TypZorvanelV2> cipher;
    // The cipher object is made from the key name, the cipher key folder given at set-up and the
    // hex password. Any failure there is returned before anything is enciphered.
    result = makeObject(creator_, cipher, creator_, keyName, cipherKeyFolder_, hexPassword);
    std::uint8_t* blockData = nullptr;
    std::int64_t blockLength = 0;
    if (result == ZorErr::kOk)
        result = cipher->Low_crypter3(zorv.get(), static_cast<std::int64_t>(zorvLength), &blockData, &blockLength,
                                      keyYearCode != nullptr ? keyYearCode : "");
    // The guard frees the enciphered block on failure. On success release() hands it to the
    // caller.
    PlainBytes<> block(blockData, static_cast<std::size_t>(blockLength));
    if (result != ZorErr::kOk) return result;
    *green = block.release();
    *greenLength = static_cast<std::uint64_t>(blockLength);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2CryptoInterface::GetGris(const char* keyName, const char* sender, const char* to, const char* cc,
                                             const char* bcc, const char* replyTo, const char* subject,
                                             const char* sendDate, const std::uint8_t* green, std::uint64_t length,
                                             std::uint8_t** grey, std::uint64_t* greyLength, const char* extraXml) {
    // The grey routing of a block built this way carries an empty key year code.
    return GetGris3(keyName, sender, to, cc, bcc, replyTo, subject, sendDate, green, length, grey, greyLength, extraXml,
                    "");
}

TypV2ErrorCode TypV2CryptoInterface::GetGris3(const char* keyName, const char* sender, const char* to, const char* cc,
                                              const char* bcc, const char* replyTo, const char* subject,
                                              const char* sendDate, const std::uint8_t* green, std::uint64_t length,
                                              std::uint8_t** grey, std::uint64_t* greyLength, const char* extraXml,
                                              const char* keyYearCode) {
    if (grey == nullptr || greyLength == nullptr) return ZorErr::kNullBufferArg;
    *grey = nullptr;
    *greyLength = 0;
    char* routing = nullptr;
    // The routing is built in its grey form from the given values, with no ready XML.
    TypV2ErrorCode result = GetBasicServiceXML(&routing, keyName, sender, to, cc, bcc, replyTo, subject, sendDate,
                                               extraXml, keyYearCode != nullptr ? keyYearCode : "");
    const PlainBytes<char> routingText(routing, 0);
    // DATA holds the grey routing as its XML fork and the green block as its data.
    if (result == ZorErr::kOk) result = flatLeaf("DATA", routing, green, length, grey, greyLength);
    return result;
}

// The routing XML goes into the DATA fork as given. No routing check of the builders runs here.
TypV2ErrorCode TypV2CryptoInterface::GetGrisWithReadyXML(const char*, const char* routingXml, const std::uint8_t* green,
                                                         std::uint64_t length, std::uint8_t** grey,
                                                         std::uint64_t* greyLength) {
    if (grey == nullptr || greyLength == nullptr) return ZorErr::kNullBufferArg;
    *grey = nullptr;
    *greyLength = 0;
    return flatLeaf("DATA", routingXml, green, length, grey, greyLength);
}

TypV2ErrorCode TypV2CryptoInterface::GetPourHTTPS(TypZorV2Signature* signer, const std::uint8_t* grey,
                                                  std::uint64_t length, std::uint8_t** https,
                                                  std::uint64_t* httpsLength) {
    if (https == nullptr || httpsLength == nullptr) return ZorErr::kNullBufferArg;
    *https = nullptr;
    *httpsLength = 0;
    if (signer == nullptr) return ZorErr::kNullInput;
    // Zero-filled at the full capacity. c_str() hands over the sign block up to the first zero
    // byte the signer left.
    std::string signBlock(kSignBlockCapacity, '\0');
    TypV2ErrorCode result = signer->GetSignatureXMLLight(grey, signLength(length), signBlock.data(), kSignModeDigest);
    // AUTH holds the grey block's sign block as its XML fork and the grey flat as its data, which
    // the HTTPS readers verify.
    if (result == ZorErr::kOk) result = flatLeaf("AUTH", signBlock.c_str(), grey, length, https, httpsLength);
    return result;
}

TypV2ErrorCode TypV2CryptoInterface::CrypterSigner(const char* keyName, const char* hexPassword, const char* signerName,
                                                   char* signerPassPhrase, const char* to, const char* cc,
                                                   const char* bcc, const char* replyTo, const char* subject,
                                                   const char* sendDate, const char* readyXml, const char* text,
                                                   const char* attachmentList, const TypV2BlockPJ* attachments,
                                                   std::uint8_t** https, std::uint64_t* httpsLength, char* messageId) {
    // With a null extra XML, no "<XS>" is written into the routing.
    return CrypterSigner2(keyName, hexPassword, signerName, signerPassPhrase, to, cc, bcc, replyTo, subject, sendDate,
                          readyXml, text, attachmentList, attachments, https, httpsLength, messageId, nullptr);
}

TypV2ErrorCode TypV2CryptoInterface::CrypterSigner2(const char* keyName, const char* hexPassword,
                                                    const char* signerName, char* signerPassPhrase, const char* to,
                                                    const char* cc, const char* bcc, const char* replyTo,
                                                    const char* subject, const char* sendDate, const char* readyXml,
                                                    const char* text, const char* attachmentList, const TypV2BlockPJ*,
                                                    std::uint8_t** https, std::uint64_t* httpsLength, char* messageId,
                                                    const char* extraXml) {
    return buildMessage(true, keyName, hexPassword, signerName, signerPassPhrase, to, cc, bcc, replyTo, subject,
                        sendDate, readyXml, text, attachmentList, https, httpsLength, messageId, extraXml);
}

TypV2ErrorCode TypV2CryptoInterface::CrypterSignerGris(
    const char* keyName, const char* hexPassword, const char* signerName, char* signerPassPhrase, const char* to,
    const char* cc, const char* bcc, const char* replyTo, const char* subject, const char* sendDate,
    const char* readyXml, const char* text, const char* attachmentList, const TypV2BlockPJ*, std::uint8_t** grey,
    std::uint64_t* greyLength, char* messageId, const char* extraXml) {
    // The same build with the HTTPS step left out: the grey block goes straight into the caller's
    // buffer.
    return buildMessage(false, keyName, hexPassword, signerName, signerPassPhrase, to, cc, bcc, replyTo, subject,
                        sendDate, readyXml, text, attachmentList, grey, greyLength, messageId, extraXml);
}

// The readers find every routing value by the first mark of its element
// (inside "<M>") and the routing by the marks around it: a value that holds
// a mark would be read back cut or in another element's place, or make the
// readers refuse the message. An address with a display name in angle
// brackets ("Bob <bob@x.fr>") holds no mark. The ready XML stands in the
// one "<M>" of the red routing, where it replaces the sender and the
// recipients the builder writes: it must name the signer there, as the
// readers require, and hold none of the builder's own elements. The subject
// and every address must fit the mail's header lines, and the subject be one
// that the mail can cut into encoded words (routinglimits).
TypV2ErrorCode TypV2CryptoInterface::checkRoutingInput(const char* keyName, const char* signerName, const char* to,
                                                       const char* cc, const char* bcc, const char* replyTo,
                                                       const char* subject, const char* sendDate, const char* readyXml,
                                                       const char* extraXml) {
    // Plain values may hold no mark at all, whatever the name.
    const auto anyMark = [](std::string_view) { return true; };
    for (const char* value : {keyName, signerName, to, cc, bcc, replyTo, sendDate})
        if (value != nullptr && holdsMark(value, anyMark)) return ZorErr::kRoutingValue;
    const auto framing = [](std::string_view name) { return among(kFraming, name); };
    // The extra XML may hold its own marks, but none of a routing element or of a framing name.
    if (extraXml != nullptr &&
        holdsMark(extraXml, [&](std::string_view name) { return framing(name) || among(kRoutingElements, name); }))
        return ZorErr::kRoutingValue;
    const bool ready = given(readyXml);
    if (ready) {
        // The ready XML may hold "<F>", "<D>" and "<CC>", but none of the elements the builder
        // writes around it.
        if (holdsMark(readyXml, [&](std::string_view name) { return framing(name) || among(kBuilderElements, name); }))
            return ZorErr::kReadyRouting;
        // The other values hold no mark: the ready XML alone decides the sender.
        const std::string routing = std::string("<M>") + readyXml + "</M>";
        std::string sender;
        bool named = false;
        // Exactly one sender must be named, equal byte for byte to the signer name. A ready XML
        // without "<F>" is refused.
        if (!routingSender(routing.c_str(), sender, named) || !named || signerName == nullptr || sender != signerName)
            return ZorErr::kReadyRouting;
    }
    if (subject != nullptr) {
        // The length is tested first, so a long subject gives kSubjectTooLong even when it also
        // could not be cut.
        if (std::strlen(subject) > routinglimits::kMaxSubject) return ZorErr::kSubjectTooLong;
        if (!routinglimits::subjectCuts(subject)) return ZorErr::kSubjectChunk;
    }
    // Reply-to is measured too, although it is no recipient.
    for (const char* list : {to, cc, bcc, replyTo})
        if (list != nullptr && !addressesFit(list)) return ZorErr::kAddressTooLong;
    // Only "<D>" and "<CC>" of a ready XML are measured. Addresses inside the extra XML are not.
    if (ready)
        for (const char* name : kReadyAddressElements)
            if (!elementAddressesFit(readyXml, name)) return ZorErr::kAddressTooLong;
    return ZorErr::kOk;
}

// Checks the inputs, makes the signer, then builds each layer from the one before: red, green,
// grey and, with withHttps, HTTPS. Each layer's buffer is owned by a guard and freed on return,
// except the last one, which goes to out.
TypV2ErrorCode TypV2CryptoInterface::buildMessage(bool withHttps, const char* keyName, const char* hexPassword,
                                                  const char* signerName, char* signerPassPhrase, const char* to,
                                                  const char* cc, const char* bcc, const char* replyTo,
                                                  const char* subject, const char* sendDate, const char* readyXml,
                                                  const char* text, const char* attachmentList, std::uint8_t** out,
                                                  std::uint64_t* outLength, char* messageId, const char* extraXml) {
    librarylog::put("CrypterSigner");
    // The first four checks stop at the first failure; each later one that
    // fails replaces the code found before it.
    TypV2ErrorCode result = ZorErr::kOk;
    // Example: with a null key name and a null send date, kBadName is replaced by kNoSendDate.
    // With to, cc and bcc all empty, kNoRecipient replaces every code before it.
    if (!given(keyName) || std::strlen(keyName) > routinglimits::kMaxKeyName)
        result = ZorErr::kBadName;
    else if (hexPassword == nullptr || std::strlen(hexPassword) != kHexPasswordLength)
        result = ZorErr::kBadHexKey;
    else if (!given(signerName) || std::strlen(signerName) > routinglimits::kMaxSignerName)
        result = ZorErr::kBadSignerName;
    else if (!given(signerPassPhrase))
        result = ZorErr::kNoSignerPassPhrase;
    if (subject == nullptr) result = ZorErr::kNoSubject;
    if (text == nullptr && attachmentList == nullptr) result = ZorErr::kNoContent;
    if (out == nullptr || outLength == nullptr || messageId == nullptr) result = ZorErr::kNullBufferArg;
    if (sendDate == nullptr) result = ZorErr::kNoSendDate;
    // Counts bytes, so recipients given only as empty strings count as none. Reply-to is not a
    // recipient.
    std::uint64_t recipients = 0;
    for (const char* recipient : {to, cc, bcc})
        if (recipient != nullptr) recipients += std::strlen(recipient);
    if (recipients == 0) result = ZorErr::kNoRecipient;
    // Nothing is built that a reader would refuse or read otherwise.
    if (result == ZorErr::kOk)
        result = checkRoutingInput(keyName, signerName, to, cc, bcc, replyTo, subject, sendDate, readyXml, extraXml);

    bool signerReady = false;
    LibraryObject<TypZorV2Signature> signer;
    // The caller's buffers are reset only once the checks pass. On a check failure, out, outLength
    // and messageId are left as they were, which kNullBufferArg needs.
    if (result == ZorErr::kOk) {
        *out = nullptr;
        *outLength = 0;
        messageId[0] = '\0';
        librarylog::put("Avant init , keyfolder signature : *%s* ", signatureKeyFolder_);
        // The signer is made from the signer name, the signature key folder given at set-up and
        // the pass phrase. It signs the text, the attachments, the red flat and the grey block.
        result = makeObject(creator_, signer, creator_, signerName, signatureKeyFolder_, signerPassPhrase);
        if (result == ZorErr::kOk) signerReady = true;
    }
    if (signerReady) {
        SecretBuffer redSignBlock(kSignBlockCapacity);
        if (!redSignBlock.valid()) result = ZorErr::kMemory;
        std::uint8_t* handed = nullptr;
        std::uint64_t redLength = 0, greenLength = 0, greyInnerLength = 0;
        // Digest mode and a null attachment array are passed, so only the list or the text feeds
        // the red block.
        if (result == ZorErr::kOk)
            result = GetRouge(signer.get(), keyName, hexPassword, signerName, signerPassPhrase, to, cc, bcc, replyTo,
                              subject, sendDate, readyXml, text, attachmentList, nullptr, &handed, &redLength,
                              redSignBlock.chars(), kSignModeDigest, extraXml);
        // std::exchange takes the buffer and nulls handed, so one out pointer serves every layer
        // while each guard owns exactly one.
        const WipedBytes<> redFlat(std::exchange(handed, nullptr), static_cast<std::size_t>(redLength));
        librarylog::put("red return %d ", static_cast<int>(result));
        if (result == ZorErr::kOk)
            result =
                GetVert(keyName, hexPassword, redSignBlock.chars(), redFlat.get(), redLength, &handed, &greenLength);
        const PlainBytes<> green(std::exchange(handed, nullptr), static_cast<std::size_t>(greenLength));
        librarylog::put("green return %d ", static_cast<int>(result));
        // With HTTPS, the grey block is kept here as an inner buffer; without it, it goes straight
        // to the caller.
        std::uint8_t** greyOut = withHttps ? &handed : out;
        std::uint64_t* greyLength = withHttps ? &greyInnerLength : outLength;
        if (result == ZorErr::kOk)
            result = GetGris(keyName, signerName, to, cc, bcc, replyTo, subject, sendDate, green.get(), greenLength,
                             greyOut, greyLength, extraXml);
        // Without HTTPS, handed is still null and greyInnerLength is 0, so this guard holds
        // nothing.
        const PlainBytes<> greyInner(std::exchange(handed, nullptr), static_cast<std::size_t>(greyInnerLength));
        librarylog::put("grey return %d ", static_cast<int>(result));
        if (withHttps) {
            if (result == ZorErr::kOk)
                result = GetPourHTTPS(signer.get(), greyInner.get(), greyInnerLength, out, outLength);
            librarylog::put("https return %d ", static_cast<int>(result));
        }
        // messageId was emptied before the build began, so it stays empty unless every layer
        // succeeded.
        if (result == ZorErr::kOk) GetLastMessageID(messageId);
    }
    librarylog::put("CrypterSigner return %d", static_cast<int>(result));
    return result;
}
