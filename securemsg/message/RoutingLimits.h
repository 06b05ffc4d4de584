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

// The subject, in bytes. The mail cuts it into encoded words
// ("=?utf-8?B?" Base64 "?=" CR LF, a blank between two), each of at least
// 33 bytes but the last, and has room for 4095 characters of them; with
// every byte in the worst place, kMaxSubject bytes need no more.
inline constexpr std::size_t kMaxSubject = 2048;
inline constexpr std::size_t kSubjectWordsRoom = 4095;
inline constexpr std::size_t kSubjectWordStart = 33;
constexpr std::size_t worstSubjectWords(std::size_t bytes) {
    const std::size_t words = bytes == 0 ? 0 : (bytes - 1) / kSubjectWordStart + 1;
    const std::size_t frame = std::string_view("=?utf-8?B?").size() + std::string_view("?=\r\n").size() + 1;
    // Base64 of a word of n bytes: 4 * ((n + 2) / 3) <= (4 * n + 8) / 3.
    return (4 * bytes + 8 * words) / 3 + words * frame;
}
static_assert(worstSubjectWords(kMaxSubject) <= kSubjectWordsRoom);

}  // namespace routinglimits
