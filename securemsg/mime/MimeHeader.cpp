// Header lines of the mail from the routing XML: addresses moved to the
// gateway domain, the send date as a mail date, the subject as encoded words.

#include "mime/MimeMailOutput.h"

#include "core/LibraryObject.h"
#include "core/SecretBuffer.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "core/LibrarySettings.h"
#include "message/RoutingLimits.h"
#include "mime/MimeTextEncoders.h"
#include "core/Base64.h"
#include "core/MakeObject.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxAddressList = 2047;
// A subject line holding the stored Base64 text as one encoded word: its
// characters besides that text.
constexpr std::size_t kSubjectWordFrame =
    std::string_view("Subject: =?utf-8?B?").size() + std::string_view("?=").size();
constexpr std::size_t kDateRoom = 64;

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Routing values and addresses are decrypted text: they live in storage
// that is wiped when released (SecretString).
SecretString convertAddress(TypV2Utils& utils, const SecretString& address, std::string_view gateway) {
    const std::size_t at = address.find('@');
    SecretString domain;
    if (at != SecretString::npos) domain = address.substr(at + 1, address.find('@', at + 1) - at - 1);
    if (!utils.isZorvanelDomain(domain.c_str())) return address;
    SecretString converted = address.substr(0, at);
    converted.append("@").append(gateway);
    return converted;
}

// A routing value, or an empty text when it is missing. A value is read
// whole: its length is bounded by the routing it stands in, and an
// address list or a subject of any length is the message's own (a value
// dropped for its length would lose recipients without a word). Only a
// maximum that is given (the message id's) makes a longer value fail.
// message is a zero-terminated text.
struct RoutingValue {
    TypV2ErrorCode code;
    SecretString text;
};

RoutingValue readValue(TypV2Utils& utils, std::string_view message, const char* tag, std::int64_t maximum = 0) {
    SecretChars buffer(message.size() + 1, '\0');
    TypV2ErrorCode code = utils.ExtractSmallValueFromXMLLight(message.data(), tag, 1, buffer.data(), 0, maximum);
    return {code, code == ZorErr::kOk ? SecretString(buffer.data()) : SecretString()};
}

// Header values come from another user's message: line ends inside them
// would start header lines of the sender's choosing.
SecretString withoutLineEnds(SecretString text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

constexpr int kMaxZoneHours = 99;  // "%+05d" of zone x 100

// Reads "year-month-day hours:minutes:seconds zone" as decimal integers, as
// scanf's "%d-%d-%d %d:%d:%d %d" would, but with each number range-checked:
// reading stops at the first field that is missing or does not fit an int,
// and that field and the later ones keep their value. Returns the count read.
std::size_t readDateFields(const char* text, std::size_t count, int* const* fields) {
    static constexpr char kSeparators[] = {'-', '-', ' ', ':', ':', ' '};
    const char* at = text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            const char separator = kSeparators[i - 1];
            if (separator == ' ') {
                while (std::isspace(static_cast<unsigned char>(*at))) ++at;
            } else if (*at++ != separator) {
                return i;
            }
        }
        while (std::isspace(static_cast<unsigned char>(*at))) ++at;
        const char* digits = at;
        if (*digits == '+' || *digits == '-') ++digits;
        if (!std::isdigit(static_cast<unsigned char>(*digits))) return i;
        errno = 0;
        char* end = nullptr;
        const long value = std::strtol(at, &end, 10);
        if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return i;
        *fields[i] = static_cast<int>(value);
        at = end;
    }
    return count;
}

}  // namespace

SecretString MimeMail::convertAddresses(TypV2Utils& utils, std::string_view addresses) {
    const std::string gateway = LibrarySettings::gatewayMailDomain();
    SecretString result;
    bool first = true;
    auto add = [&](const SecretString& address) {
        if (!first) result += ", ";
        result += convertAddress(utils, address, gateway);
        first = false;
    };
    // A comma ends an address, even an empty one; the last address counts
    // only when it is not empty. Blanks are dropped wherever they stand.
    SecretString current;
    for (char c : addresses) {
        if (c == ' ') continue;
        if (c == ',') {
            add(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) add(current);
    return result;
}

TypV2ErrorCode MimeMail::convertSendDate(const char* date, SecretString& out) {
    out.clear();
    if (date == nullptr) return ZorErr::kNullInput;
    const std::size_t length = std::strlen(date);
    if (length != 19 && length != 24) return ZorErr::kBadMailDate;
    // Fields that do not parse stay 0; only the short form has the zone 2.
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, zone = length == 19 ? 2 : 0;
    int* const fields[] = {&year, &month, &day, &hours, &minutes, &seconds, &zone};
    const std::size_t parsed = readDateFields(date, length == 24 ? 7 : 6, fields);
    // The zone is written in four digits: one that does not fit them counts
    // as unreadable.
    if (length == 24 && parsed == 7 && (zone < -kMaxZoneHours || zone > kMaxZoneHours)) zone = 0;

    // The weekday of the calendar date in the first ten characters.
    const char* dayName = "";
    char calendarDate[11] = {0};
    std::memcpy(calendarDate, date, 10);
    std::tm calendar{};
    const char* parsedTo = strptime(calendarDate, "%Y-%m-%d", &calendar);
    if (parsedTo != nullptr && *parsedTo == '\0') {
        calendar.tm_hour = calendar.tm_min = calendar.tm_sec = 0;
        calendar.tm_isdst = -1;
        if (std::mktime(&calendar) != static_cast<std::time_t>(-1) && calendar.tm_wday >= 0 && calendar.tm_wday < 7)
            dayName = kDayNames[calendar.tm_wday];
    }
    const char* monthName = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "";

    char text[kDateRoom];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %+05d", dayName, day, monthName, year, hours, minutes,
                  seconds, zone * 100);
    out = text;
    return ZorErr::kOk;
}

TypV2ErrorCode MimeMail::buildHeader(TypV2Utils& utils, const char* routXml, bool foldSubject, MailText& out) {
    out.clear();
    if (routXml == nullptr) return ZorErr::kNullInput;
    SecretBuffer message(std::strlen(routXml) + 1);
    if (!message.valid()) return ZorErr::kMemory;
    TypV2ErrorCode result = utils.ExtractSmallValueFromXMLLight(routXml, "M", 1, message.chars(), 0, 0);
    if (result != ZorErr::kOk) return result;

    const std::string_view content(message.chars());
    const SecretString from = withoutLineEnds(readValue(utils, content, "F").text);
    const SecretString sendDate = readValue(utils, content, "TE").text;
    const SecretString to = withoutLineEnds(readValue(utils, content, "D").text);
    const SecretString copyTo = withoutLineEnds(readValue(utils, content, "CC").text);
    const SecretString replyTo = withoutLineEnds(readValue(utils, content, "R").text);
    const SecretString subject = withoutLineEnds(readValue(utils, content, "S").text);
    const RoutingValue id = readValue(utils, content, "I", static_cast<std::int64_t>(routinglimits::kMaxReadMessageId));
    if (id.code != ZorErr::kOk) return id.code;

    const SecretString toLine = convertAddresses(utils, to);
    const SecretString copyLine = convertAddresses(utils, copyTo);
    const SecretString replyLine = convertAddresses(utils, replyTo);
    SecretString sender = replyLine;
    if (sender.empty()) sender.append(from).append("@").append(LibrarySettings::gatewayMailDomain());

    // The subject is stored as Base64 of its UTF-8 bytes, which are fewer
    // than its Base64 characters. One that is no Base64, or that holds a
    // zero byte (the mail would lose what stands behind it), makes no mail.
    SecretBuffer decoded;
    std::size_t decodedLength = 0;
    TypV2ErrorCode decodedSubject = base64::decode(subject, subject.size(), decoded, decodedLength);
    if (decodedSubject != ZorErr::kOk) return decodedSubject;
    const std::string_view text(decoded.chars(), decodedLength);
    if (text.find('\0') != std::string_view::npos) return ZorErr::kTextHasZeroByte;

    // Every address list is folded after its commas, as To and Cc always
    // were: a list of any length keeps its lines short.
    MailText header;
    header.append("From: ");
    header.append(MimeText::foldedAddressList(sender));
    header.append("\r\nTo: ");
    header.append(MimeText::foldedAddressList(toLine));
    header.append("\r\n");
    if (!copyLine.empty()) {
        header.append("Cc: ");
        header.append(MimeText::foldedAddressList(copyLine));
        header.append("\r\n");
    }
    SecretString mailDate;
    if (convertSendDate(sendDate.c_str(), mailDate) == ZorErr::kOk) {
        header.append("Date: ");
        header.append(mailDate);
        header.append("\r\n");
    }
    if (!replyLine.empty()) {
        header.append("Reply-To: ");
        header.append(MimeText::foldedAddressList(replyLine));
        header.append("\r\n");
    }
    header.append(routinglimits::kMessageIdField);
    header.append(withoutLineEnds(id.text));
    header.append("\r\nSubject: ");
    // Without folding the stored Base64 text stands as one encoded word
    // where that line fits a mail line. A longer subject, and any subject
    // with folding, becomes encoded words on folded lines.
    if (!foldSubject && kSubjectWordFrame + subject.size() <= routinglimits::kMailLineLimit) {
        header.append("=?utf-8?B?");
        header.append(subject);
        header.append("?=\r\n");
    } else {
        if (text.size() > routinglimits::kMaxSubject) return ZorErr::kNoRoom;
        SecretString words;
        result = MimeText::subjectWords(text, words);
        if (result != ZorErr::kOk) return result;
        header.append(words.empty() ? std::string_view("\r\n") : std::string_view(words));  // every word ends in CR LF
    }
    if (!header.ok()) return ZorErr::kMemory;
    // Every other line holds a value that no fold can shorten (one address,
    // the message id): a mail server would refuse the mail, so there is none.
    if (!MimeText::linesFitMail(header.view())) return ZorErr::kAddressTooLong;
    out.append(header.view());
    return out.ok() ? ZorErr::kOk : ZorErr::kMemory;
}

TypV2ErrorCode MimeMail::headerText(TypV2InstanceCreator& creator, const char* routXml, char** out,
                                    int64_t foldSubjectFlag) {
    if (routXml == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    *out = nullptr;
    LibraryObject<TypV2Utils> utils;
    if (const TypV2ErrorCode made = makeObject(&creator, utils); made != ZorErr::kOk) return made;
    MailText header;
    TypV2ErrorCode result = MimeMail::buildHeader(*utils.get(), routXml, (foldSubjectFlag & 1) != 0, header);
    if (result != ZorErr::kOk) return result;
    *out = header.releaseCopy();
    return *out == nullptr ? ZorErr::kMemory : ZorErr::kOk;
}

TypV2ErrorCode MimeMail::addressListText(TypV2InstanceCreator& creator, const char* addresses, char* out) {
    if (addresses == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    LibraryObject<TypV2Utils> utils;
    if (const TypV2ErrorCode made = makeObject(&creator, utils); made != ZorErr::kOk) return made;
    const SecretString result = MimeMail::convertAddresses(*utils.get(), addresses);
    // The caller's buffer is sized for 2047 characters: a longer result is
    // refused rather than cut.
    if (result.size() > kMaxAddressList) {
        out[0] = '\0';
        return ZorErr::kNoRoom;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return ZorErr::kOk;
}

TypV2ErrorCode MimeMail::sendDateText(const char* date, char* out) {
    if (out != nullptr) out[0] = '\0';
    if (date == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    SecretString text;
    TypV2ErrorCode result = MimeMail::convertSendDate(date, text);
    if (result == ZorErr::kOk) std::snprintf(out, kDateRoom, "%s", text.c_str());
    return result;
}
