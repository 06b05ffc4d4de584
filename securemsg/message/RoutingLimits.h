#pragma once
// How long each value of a routing XML may be. A message is built only when
// every reader of its routing takes each value whole (the HTTPS reader, the
// grey readers, the mail conversion) and the mail conversion can put it on
// header lines of at most 998 bytes. The builders refuse a longer value
// before any key file is read; the readers read with the same limits.

#include "keys/TypKeyUtils.h"
#include "otp/TypZorvanelV2.h"
#include "signature/TypZorV2Signature.h"
#include "signature/TypZorV2SignatureVerify.h"

#include <cstddef>
#include <string_view>

namespace routinglimits {

// A key year code: "2" and two digits (GetYearZorvanelKey, GetYearCert).
inline constexpr std::size_t kKeyYearCodeLength = 3;

// "<C>", the user key file name: key name "." key year code. The HTTPS
// reader takes at most 40 characters of it, the grey readers 127.
inline constexpr std::size_t kMaxKeyFileName = 40;
inline constexpr std::size_t kMaxGreyKeyFileName = 127;
inline constexpr std::size_t kMaxKeyName = kMaxKeyFileName - 1 - kKeyYearCodeLength;
static_assert(kMaxKeyName <= TypZorvanelV2::kMaxKeyName);

// The signer ("<F>"): its private key file, signer "." letter "." year code
// ".key", must fit the name the key utilities keep for it, and its sign
// name, signer "." letter "." year code, what the HTTPS reader reads.
inline constexpr std::size_t kMaxSignerName = TypKeyUtils::kMaxSignKeyFileName - std::string_view(".x.").size() -
                                              kKeyYearCodeLength - std::string_view(".key").size();
static_assert(kMaxSignerName <= TypZorV2Signature::kMaxSignerName);
static_assert(kMaxSignerName + std::string_view(".x.").size() + kKeyYearCodeLength <=
              TypZorV2SignatureVerify::kMaxSignName);

// A mail line, as RFC 5322 allows it.
inline constexpr std::size_t kMailLineLimit = 998;

// One address of a list (to, cc, bcc, reply-to, and the "<D>" and "<CC>"
// of a ready routing): its bytes other than blanks, which the mail drops,
// as the mail addresses of the library are (256 characters or more are
// too long). The mail puts each address of a list on a line of its own and
// may move it to the gateway domain (a domain name: at most 253
// characters); the longest line is that of "Reply-To".
inline constexpr std::size_t kMaxAddress = 255;
inline constexpr std::size_t kMaxGatewayDomain = 253;
static_assert(std::string_view("Reply-To: ").size() + kMaxAddress + 1 + kMaxGatewayDomain + 1 <= kMailLineLimit);

// The message id ("<I>") stands whole on its mail line.
inline constexpr std::string_view kMessageIdField = "X-ZorvanelV2MessageID: ";
inline constexpr std::size_t kMaxMessageId = kMailLineLimit - kMessageIdField.size();
// The longest base message id: "M" signer "[" session (31 bits) "]." time
// stamp (day of the year, second of the day, a random number).
static_assert(1 + kMaxSignerName + 1 + 10 + 2 + 64 <= kMaxMessageId);

// The message id as the mail conversion reads it: at most 1023 characters
// (more is SECUREMSG_ERR_XML_TOO_LONG); one that its line cannot hold
// whole (over kMaxMessageId) makes no mail either.
inline constexpr std::size_t kMaxReadMessageId = 1023;
static_assert(kMaxMessageId <= kMaxReadMessageId);

// The subject, in bytes: the mail conversion cuts at most this much into
// encoded words, folded or not (their folded lines then hold at most about
// 7 600 characters); a longer subject makes no mail.
inline constexpr std::size_t kMaxSubject = 4096;

// How the mail cuts a subject into the encoded words of its Subject lines.
// A word takes the next byte while it holds fewer than kSubjectWordTarget
// bytes; from then on only a byte that begins no UTF-8 character
// (10xxxxxx, or 11111xxx, which begins none), and the subject's last byte,
// so that no word splits a character. A word that would grow past
// kSubjectWordMaximum bytes (its Base64 and frame within the 75 characters
// of an encoded word) cannot be made: such a subject, which no UTF-8 text
// is, makes no mail.
inline constexpr std::size_t kSubjectWordTarget = 33;
inline constexpr std::size_t kSubjectWordMaximum = 40;
static_assert(std::string_view("=?utf-8?B?").size() + 4 * ((kSubjectWordMaximum + 2) / 3) +
                  std::string_view("?=").size() <=
              75);

// Calls word(start, length) for each word of subject in order; false when
// a word cannot be made (the words before it have been given).
template <typename Word>
bool cutSubject(std::string_view subject, Word&& word) {
    const auto continuesCharacter = [](unsigned char c) { return (c & 0xC0) == 0x80 || (c & 0xF8) == 0xF8; };
    std::size_t start = 0;
    for (std::size_t i = 0; i < subject.size(); ++i) {
        const std::size_t held = i - start;
        const bool joins = held < kSubjectWordTarget || continuesCharacter(static_cast<unsigned char>(subject[i])) ||
                           i + 1 == subject.size();
        if (!joins) {
            word(start, held);
            start = i;
        } else if (held + 1 > kSubjectWordMaximum) {
            return false;
        }
    }
    if (subject.size() > start) word(start, subject.size() - start);
    return true;
}

// Whether the mail can cut subject into encoded words.
inline bool subjectCuts(std::string_view subject) {
    return cutSubject(subject, [](std::size_t, std::size_t) {});
}

}  // namespace routinglimits
