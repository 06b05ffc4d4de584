/*
 * Computes the sizes and names used around user key files and writes an XML-like report on one.
 * GetTailleIV sizes the IV area from the two OTP lengths. The year codes come from the local date
 * and feed both key file names and the search for a signer's private key, which tries the letters
 * z down to a. GetKeyInfos reads the big-endian header into host order, hashes the IV area and
 * both OTP areas in file order, and compares that digest with the header's. InitCreate must come
 * first, since every file or utils object here is made from the creator it stores.
 */
#include "keys/TypKeyUtils.h"

#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "core/SecretBuffer.h"
#include "core/SecureRandom.h"
#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2KeyHeader.h"
#include "core/TypV2Utils.h"

#include <mbedtls/sha1.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kIvAreaUnit = 4096;
constexpr std::uint64_t kMiB = 1048576;
constexpr std::size_t kHeaderSize = sizeof(TypV2KeyHeader);

// localtime_r fills the caller's struct rather than a shared one; it returns false when the
// conversion fails, and the callers then report 0 characters written.
bool localNow(std::tm* out) {
    std::time_t now = std::time(nullptr);
    return localtime_r(&now, out) != nullptr;
}

// Leaves room for two digits per byte plus one byte for a terminator, then trims the string to
// exactly 2 * count characters.
std::string hexText(TypV2Utils* utils, const std::uint8_t* bytes, std::size_t count) {
    std::string text(2 * count + 1, '\0');
    utils->Hexadecimalise(bytes, static_cast<std::int64_t>(count), text.data());
    text.resize(2 * count);
    return text;
}

template <typename... Args>
void appendFormat(std::string& out, const char* format, Args... args) {
    // Measures the formatted length first, grows the string by that length plus a terminator,
    // formats in place, then drops the terminator; a length of 0 or a formatting error appends
    // nothing.
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, args...);
    out.resize(at + static_cast<std::size_t>(n));
}

// The header element of the key file report.
void appendHeader(std::string& out, const TypV2KeyHeader& h, TypV2Utils* utils) {
    out += "<KeyHeader>";
    appendFormat(out, "<KeyVersion>%ld</KeyVersion>", static_cast<long>(h.KeyVersion));
    appendFormat(out, "<Year>%ld</Year>", static_cast<long>(h.Year));
    appendFormat(out, "<lenID>%ld</lenID>", static_cast<long>(h.lenID));
    // The name fields are printed only for lengths 1 to 31 (ID) and 1 to 39 (Name), so a damaged
    // length in the header never copies beyond those ranges.
    if (h.lenID > 0 && h.lenID < 32)
        out += "<ID>" + std::string(reinterpret_cast<const char*>(h.ID), static_cast<std::size_t>(h.lenID)) + "</ID>";
    appendFormat(out, "<lenName>%ld</lenName>", static_cast<long>(h.lenName));
    if (h.lenName > 0 && h.lenName < 40)
        out += "<Name>" + std::string(reinterpret_cast<const char*>(h.Name), static_cast<std::size_t>(h.lenName)) +
               "</Name>";
    // The 64-bit counters are written as signed numbers, as they always were.
    appendFormat(out, "<lenOTPChiffrement>%lld</lenOTPChiffrement>", static_cast<long long>(h.lenOTPChiffrement));
    appendFormat(out, "<lenOTPassword>%lld</lenOTPassword>", static_cast<long long>(h.lenOTPassword));
    appendFormat(out, "<serial>%lld</serial>", static_cast<long long>(h.serial));
    out += "<usage>";
    appendFormat(out, "<offsetOTPChiffrement>%lld</offsetOTPChiffrement>",
                 static_cast<long long>(h.offsetOTPChiffrement));
    appendFormat(out, "<offsetOTPassword>%lld</offsetOTPassword>", static_cast<long long>(h.offsetOTPassword));
    appendFormat(out, "<MIDOTPChiffrement>%lld</MIDOTPChiffrement>", static_cast<long long>(h.MIDOTPChiffrement));
    appendFormat(out, "<MIDOTPassword>%lld</MIDOTPassword>", static_cast<long long>(h.MIDOTPassword));
    appendFormat(out, "<nummessage>%lld</nummessage>", static_cast<long long>(h.nummessage));
    appendFormat(out, "<kochiffres>%lld</kochiffres>", static_cast<long long>(h.kochiffres));
    out += "</usage>";
    out += "<sha1>" + hexText(utils, h.sha1, sizeof h.sha1) + "</sha1>";
    out += "<sha1sha4ivgroup>" + hexText(utils, h.sha1sha4ivgroup, sizeof h.sha1sha4ivgroup) + "</sha1sha4ivgroup>";
    appendFormat(out, "<serveurkey>%ld</serveurkey>", static_cast<long>(h.serveurkey));
    out += "</KeyHeader>";
}

}  // namespace

TypV2ErrorCode TypKeyUtils::InitCreate(TypV2InstanceCreator* creator) {
    creator_ = creator;
    return ZorErr::kOk;
}

TypV2ErrorCode TypKeyUtils::Kill() { return ZorErr::kOk; }

// The IV area grows by 4096 bytes for each started MiB of OTP data: 0 bytes give 4096, exactly 1
// MiB gives 8192, and 3.5 MiB give 16384.
std::uint64_t TypKeyUtils::GetTailleIV(std::uint64_t lenOTPChiffrement, std::uint64_t lenOTPassword) {
    return kIvAreaUnit * ((lenOTPChiffrement + lenOTPassword) / kMiB + 1);
}

// A tm_year below 90 counts as the following century: 124 gives 224, 85 gives 285 and 95 gives
// 195.
int TypKeyUtils::keyYearCode(int yearsSince1900) {
    return yearsSince1900 < 90 ? yearsSince1900 + 200 : yearsSince1900 + 100;
}

// Uses the same split at 90, with an offset 100 lower: 124 stays 124, 85 becomes 185 and 95 stays
// 95.
int TypKeyUtils::certificateYearCode(int yearsSince1900) {
    return yearsSince1900 < 90 ? yearsSince1900 + 100 : yearsSince1900;
}

// Only three digits and a terminator fit in out. The return value is snprintf's count, so a longer
// code would report more characters than were actually stored.
std::int64_t TypKeyUtils::GetYearCert(char* out) {
    std::tm now{};
    if (out == nullptr || !localNow(&now)) return 0;
    return std::snprintf(out, 4, "%d", certificateYearCode(now.tm_year));
}

std::int64_t TypKeyUtils::GetYearZorvanelKey(char* out) {
    std::tm now{};
    if (out == nullptr || !localNow(&now)) return 0;
    return std::snprintf(out, 4, "%d", keyYearCode(now.tm_year));
}

// If the year cannot be obtained, year stays empty and the result ends in a bare dot.
void TypKeyUtils::GetZorvanelKeyName(const char* name, char* out) {
    if (name == nullptr || out == nullptr) return;
    char year[4] = {0};
    GetYearCert(year);
    std::sprintf(out, "%s.%s", name, year);
}

// For example, 13:05:09 is second 47109 of the day, so day 41 with random 123456 gives
// "41.47109.123456".
std::int64_t TypKeyUtils::timeStamp(const std::tm& local, long random, char* out) {
    const int secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return std::sprintf(out, "%d.%d.%ld", local.tm_yday, secondOfDay, random);
}

std::int64_t TypKeyUtils::GetTimeStamp(char* out) {
    std::tm now{};
    if (out == nullptr || !localNow(&now)) return 0;
    // The random part of a message id: drawn from the secure source, so that
    // ids made in the same second differ (and no host generator is touched).
    // Without it there is no time stamp: a fixed part would make ids that
    // can be guessed.
    out[0] = '\0';
    SecureRandom random;
    long drawn = 0;
    // If the draw fails, its error code is returned in place of a length and out stays empty.
    if (const TypV2ErrorCode failed = random.nonNegative31(&drawn)) return failed;
    return timeStamp(now, drawn, out);
}

TypV2ErrorCode TypKeyUtils::GetSignPrivateKey(const char* signer, const char* folder, char* out) {
    if (out == nullptr) return ZorErr::kNullBuffer;
    out[0] = '\0';
    if (signer == nullptr || folder == nullptr) return ZorErr::kNoSignKey;
    char year[4] = {0};
    GetYearCert(year);
    // signer + "." + letter + "." + year + ".key" must fit the name field.
    if (std::strlen(signer) + 7 + std::strlen(year) > kMaxSignKeyFileName) return ZorErr::kBadName;
    LibraryObject<TypV2FileRef> file;
    const TypV2ErrorCode made = makeObject(creator_, file);
    if (made != ZorErr::kOk) return made;
    // Letters are tried from z down to a, so the highest existing letter wins; a path the file
    // object refuses is skipped rather than ending the search.
    for (char letter = 'z'; letter >= 'a'; --letter) {
        const std::string name = std::string(signer) + "." + letter + "." + year + ".key";
        const std::string path = std::string(folder) + name;
        if (file->SetFileName(path.c_str()) != ZorErr::kOk) continue;
        const TypV2ErrorCode exists = file->Exists();
        if (exists == ZorErr::kOk) {
            // The length check above keeps this copy, terminator included, within 45 bytes.
            std::memcpy(out, name.c_str(), name.size() + 1);
            return ZorErr::kOk;
        }
        if (exists == ZorErr::kMemory) return exists;  // whether it is there is unknown
    }
    return ZorErr::kNoSignKey;
}

TypV2ErrorCode TypKeyUtils::GetKeyInfos(const char* path, char* out, std::int64_t flags) {
    if (path == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    LibraryObject<TypV2Utils> utils;
    TypV2ErrorCode result = makeObject(creator_, utils);
    if (result != ZorErr::kOk) return result;

    std::string report = "<KeyInfo>";
    LibraryObject<TypV2FileRef> file;
    result = makeObject(creator_, file);
    if (result == ZorErr::kOk) result = file->SetFileName(path);
    bool readOnly = false;
    if (result == ZorErr::kOk) {
        // Read-only only when opening for writing is refused, not when
        // memory ran out on the way.
        const TypV2ErrorCode writable = file->OpenDF(TypV2FileRef::kReadWrite);
        if (writable == ZorErr::kMemory) {
            result = writable;
        } else if (writable != ZorErr::kOk) {
            readOnly = true;
            result = file->OpenDF(TypV2FileRef::kRead);
        }
    }
    if (result == ZorErr::kOk) {
        report += readOnly ? "<readonly>1</readonly>" : "<readonly>0</readonly>";
        std::int64_t fileLength = 0;
        TypV2KeyHeader header{};
        result = file->GetLength(&fileLength);
        if (result == ZorErr::kOk) {
            appendFormat(report, "<filelength>%ld</filelength>", static_cast<long>(fileLength));
            result = file->SetFilePos(0);
        }
        if (result == ZorErr::kOk) result = file->Read(&header, kHeaderSize);
        if (result == ZorErr::kOk) {
            utils->SwapHeader(&header);
            if ((flags & 1) != 0) appendHeader(report, header, utils.get());
            report += "<KeyData>";
            // The areas follow the header in this order, IV area first; each one is read straight
            // after the previous one, so the hash covers them in file order.
            const std::uint64_t sizes[3] = {GetTailleIV(header.lenOTPChiffrement, header.lenOTPassword),
                                            header.lenOTPChiffrement, header.lenOTPassword};
            mbedtls_sha1_context sha;
            mbedtls_sha1_init(&sha);
            mbedtls_sha1_starts_ret(&sha);
            for (std::uint64_t size : sizes) {
                // A zero size, or one not below the file length, stops the hash with
                // kAreaTooLarge, so an empty or inconsistent header yields no sha1 element.
                if (size == 0 || size >= static_cast<std::uint64_t>(fileLength)) {
                    result = ZorErr::kAreaTooLarge;
                    break;
                }
                // Each area gets its own buffer, sized from the header, which is released at the
                // end of each pass before the next area is read.
                SecretBuffer area(size);
                if (!area.valid()) {
                    result = ZorErr::kMemory;
                    break;
                }
                result = file->Read(area.data(), static_cast<std::int64_t>(size));
                if (result != ZorErr::kOk) break;
                mbedtls_sha1_update_ret(&sha, area.data(), size);
            }
            if (result == ZorErr::kOk) {
                std::uint8_t digest[20];
                mbedtls_sha1_finish_ret(&sha, digest);
                report += "<sha1>" + hexText(utils.get(), digest, sizeof digest) + "</sha1>";
                // sha1isOK is 1 when the digest of the three areas equals the header's sha1 field,
                // and 0 otherwise.
                appendFormat(report, "<sha1isOK>%ld</sha1isOK>",
                             std::memcmp(digest, header.sha1, sizeof digest) == 0 ? 1L : 0L);
            }
            mbedtls_sha1_free(&sha);
            report += "</KeyData>";
        }
        // The file is closed whether or not reading worked; the close result is ignored, so the
        // first error stays in result.
        file->CloseDF();
    }
    report += "</KeyInfo>";
    // The longest report fits the caller's kMaxKeyInfosLength + 1 bytes;
    // nothing is ever written beyond them.
    const std::size_t length = std::min(report.size(), kMaxKeyInfosLength);
    // Once the utils object exists, even a failed run copies out the report built so far, closed
    // by its end tag and terminated.
    std::memcpy(out, report.data(), length);
    out[length] = '\0';
    return result;
}
