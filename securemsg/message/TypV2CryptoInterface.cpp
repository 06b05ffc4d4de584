// The message object's set-up, its routing XML and its message ids.

#include "message/TypV2CryptoInterface.h"

#include "message/RoutingLimits.h"
#include "core/LibraryObject.h"
#include "core/SecureRandom.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "keys/TypKeyUtils.h"
#include "core/Base64.h"
#include "core/MakeObject.h"

#include <mbedtls/sha1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

namespace {

// True only for a non-null text with at least one character, so an empty string counts as not
// given throughout this file.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A null folder becomes an empty one; out must hold kMaxKeyFolder + 1 bytes. Counting stops at one
// past the limit, so an overlong folder is refused with kXmlTooLong, leaving out unwritten.
TypV2ErrorCode copyFolder(const char* folder, char* out) {
    if (folder == nullptr) {
        out[0] = '\0';
        return ZorErr::kOk;
    }
    const std::size_t length = strnlen(folder, TypV2CryptoInterface::kMaxKeyFolder + 1);
    if (length > TypV2CryptoInterface::kMaxKeyFolder) return ZorErr::kXmlTooLong;
    std::memcpy(out, folder, length);
    out[length] = '\0';
    return ZorErr::kOk;
}

}  // namespace

// The session is drawn before the creator is checked, so even a failed set-up leaves session_ and
// sessionDrawn_ set. utils_ is cleared first so that Kill after any failure here deletes nothing
// stale; a refused folder returns before utils_ is made.
TypV2ErrorCode TypV2CryptoInterface::InitCreate(TypV2InstanceCreator* creator, const char* cipherKeyFolder,
                                                const char* signatureKeyFolder) {
    creator_ = creator;
    utils_ = nullptr;
    lastMessageId_[0] = '\0';
    // Two message objects set up in the same second must not share a session
    // number (nor reseed their host's generator): it comes from the secure
    // source, in the range it always had. Without random bytes there is no
    // session number, and no message id is made from it (a reader needs
    // none, so the set-up goes on).
    {
        SecureRandom random;
        long drawn = 0;
        // When the draw fails, sessionDrawn_ stays false until SetSessionID, and GetIDMessage then
        // makes no id.
        sessionDrawn_ = random.nonNegative31(&drawn) == ZorErr::kOk;
        session_ = drawn;
    }
    if (creator == nullptr) return ZorErr::kXmlNotFound;
    TypV2ErrorCode result = copyFolder(cipherKeyFolder, cipherKeyFolder_);
    if (result == ZorErr::kOk) result = copyFolder(signatureKeyFolder, signatureKeyFolder_);
    if (result != ZorErr::kOk) return result;
    return makeObject(creator, utils_);
}

// utils_ is set back to null, so a second Kill, or one after a set-up that never made utils_, does
// nothing.
TypV2ErrorCode TypV2CryptoInterface::Kill() {
    if (utils_ != nullptr) {
        utils_->Kill();
        delete utils_;
        utils_ = nullptr;
    }
    return ZorErr::kOk;
}

TypV2InstanceCreator* TypV2CryptoInterface::GetV2InstanceCreator() { return nullptr; }

// A session given here counts as drawn, so ids are made again even after the secure draw failed.
void TypV2CryptoInterface::SetSessionID(std::int64_t session) {
    session_ = session;
    sessionDrawn_ = true;
}

// All kMessageIdSize bytes are copied, not just up to the terminator, so out must hold that many.
void TypV2CryptoInterface::GetLastMessageID(char* out) {
    if (out != nullptr) std::memcpy(out, lastMessageId_, kMessageIdSize);
}

std::uint64_t TypV2CryptoInterface::GetTailleMaxPJ() { return kMaxAttachment; }
std::int64_t TypV2CryptoInterface::GetTailleMaxDest() { return kMaxDest; }

// out is left empty on every failure. Only a missing random part sets idFailure_; a failed key
// utilities object leaves whatever the caller put there (GetServiceXMLRoutage puts kMemory).
// Example: sender "ab", session 12345, stamp "T" gives "Mab[12345].T".
void TypV2CryptoInterface::GetIDMessage(char* out, const char* sender, const char*, const char*, const char*,
                                        const char*) {
    if (out == nullptr) return;
    out[0] = '\0';
    LibraryObject<TypKeyUtils> keyUtils;
    if (makeObject(creator_, keyUtils, creator_) != ZorErr::kOk) return;
    // An id whose random parts are missing would be a guessable one: none
    // is made.
    char stamp[64] = {0};
    // Only kRandom from GetTimeStamp stops the id; any other result goes on with whatever stamp
    // holds.
    if (!sessionDrawn_ || keyUtils->GetTimeStamp(stamp) == ZorErr::kRandom) {
        idFailure_ = ZorErr::kRandom;
        return;
    }
    // A sender too long for the field is cut with the rest of the id.
    std::snprintf(out, kMessageIdSize, "M%s[%ld].%s", orEmpty(sender), static_cast<long>(session_), stamp);
}

// The id is the SHA-1 of the sender, the given to, cc, bcc and subject and the clock's seconds, as
// 40 hex digits, then "-" and the nanoseconds. The parts are joined with no separator, so to "ab"
// with cc "c" hashes like to "a" with cc "bc". This version uses no session, sets no idFailure_
// and always writes an id.
void TypV2CryptoInterfaceUnix::GetIDMessage(char* out, const char* sender, const char* to, const char* cc,
                                            const char* bcc, const char* subject) {
    if (out == nullptr) return;
    out[0] = '\0';
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string stream = orEmpty(sender);
    for (const char* text : {to, cc, bcc, subject})
        if (given(text)) stream += text;
    stream += std::to_string(static_cast<unsigned long>(now.tv_sec));
    std::uint8_t digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), digest);
    char hex[41] = {0};
    if (utils() != nullptr) {
        utils()->Hexadecimalise(digest, sizeof digest, hex);
    } else {
        TypV2Utils local;
        local.Hexadecimalise(digest, sizeof digest, hex);
    }
    std::snprintf(out, kMessageIdSize, "%s-%lu", hex, static_cast<unsigned long>(now.tv_nsec));
}

TypV2ErrorCode TypV2CryptoInterface::Low_GetBasicServiceXML(char** out, const char* keyName, const char* sender,
                                                            const char* to, const char* cc, const char* bcc,
                                                            const char* replyTo, const char* subject,
                                                            const char* sendDate, const char* messageId,
                                                            std::int64_t mode, const char* readyXml,
                                                            const char* extraXml, const char* keyYearCode) {
    if (out == nullptr) return ZorErr::kNullOutput;
    *out = nullptr;
    std::uint64_t recipients = 0;
    for (const char* text : {to, cc, bcc})
        if (text != nullptr) recipients += std::strlen(text);
    // An extra XML adds its length plus 10, so even an empty one counts as a recipient and avoids
    // kNoRecipient.
    if (extraXml != nullptr) recipients += std::strlen(extraXml) + 10;
    if (recipients == 0) return ZorErr::kNoRecipient;
    // With a ready routing, <F> and the built <D> are left out and readyXml goes in as it stands.
    const bool ready = given(readyXml);

    LibraryObject<TypKeyUtils> keyUtils;
    TypV2ErrorCode result = makeObject(creator_, keyUtils, creator_);
    if (result != ZorErr::kOk) return result;
    char currentYear[8] = {0};
    // The current key year is used only when no keyYearCode is given.
    keyUtils->GetYearZorvanelKey(currentYear);

    std::string encodedSubject;
    if (given(subject)) {
        result = base64::encode(subject, std::strlen(subject), encodedSubject);
        if (result != ZorErr::kOk) return result;
    }

    std::string xml = "<M><C>";
    xml.append(orEmpty(keyName)).append(".").append(given(keyYearCode) ? keyYearCode : currentYear).append("</C>");
    if (!ready) xml.append("<F>").append(orEmpty(sender)).append("</F>");
    // A non-null replyTo wins even when empty; only a null one falls back to the sender.
    xml.append("<R>").append(replyTo != nullptr ? replyTo : orEmpty(sender)).append("</R>");
    xml.append("<I>").append(orEmpty(messageId)).append("</I>");
    xml.append("<TE>").append(orEmpty(sendDate)).append("</TE>");
    if (ready) {
        xml.append(readyXml);
    } else if (mode == 1) {
        xml.append("<D>");
        bool first = true;
        for (const char* text : {to, cc, bcc}) {
            if (!given(text)) continue;
            if (!first) xml.append(",");
            xml.append(text);
            first = false;
        }
        xml.append("</D>");
    } else {
        xml.append("<D>").append(orEmpty(to)).append("</D><CC>").append(orEmpty(cc)).append("</CC>");
    }
    xml.append("<S>").append(encodedSubject).append("</S></M>");
    // <XS> comes after the closing </M>, outside the routing element.
    if (extraXml != nullptr) xml.append("<XS>").append(extraXml).append("</XS>");

    // The caller owns the text and must release it with free; *out stays null on every failure
    // above.
    char* text = static_cast<char*>(std::malloc(xml.size() + 1));
    if (text == nullptr) return ZorErr::kMemory;
    std::memcpy(text, xml.c_str(), xml.size() + 1);
    *out = text;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2CryptoInterface::GetServiceXMLRoutage(char** out, const char* keyName, const char* sender,
                                                          const char* to, const char* cc, const char* bcc,
                                                          const char* replyTo, const char* subject,
                                                          const char* sendDate, const char* readyXml,
                                                          const char* extraXml, const char* keyYearCode) {
    lastMessageId_[0] = '\0';
    // kMemory is the result reported when GetIDMessage returns an empty id without setting
    // idFailure_ itself.
    idFailure_ = ZorErr::kMemory;
    GetIDMessage(lastMessageId_, sender, to, cc, bcc, subject);
    if (lastMessageId_[0] == '\0') return idFailure_;  // no message goes without its id
    // Nor with one that its mail line cannot hold whole.
    if (strnlen(lastMessageId_, kMessageIdSize) > routinglimits::kMaxMessageId) {
        lastMessageId_[0] = '\0';
        return ZorErr::kXmlTooLong;
    }
    return Low_GetBasicServiceXML(out, keyName, sender, to, cc, bcc, replyTo, subject, sendDate, lastMessageId_, 0,
                                  readyXml, extraXml, keyYearCode);
}

TypV2ErrorCode TypV2CryptoInterface::GetBasicServiceXML(char** out, const char* keyName, const char* sender,
                                                        const char* to, const char* cc, const char* bcc,
                                                        const char* replyTo, const char* subject, const char* sendDate,
                                                        const char* extraXml, const char* keyYearCode) {
    // Builds in mode 1 with whatever id the last GetServiceXMLRoutage left, empty if none; the
    // empty readyXml means the routing is always built from the addresses.
    return Low_GetBasicServiceXML(out, keyName, sender, to, cc, bcc, replyTo, subject, sendDate, lastMessageId_, 1, "",
                                  extraXml, keyYearCode);
}
