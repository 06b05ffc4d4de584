#pragma once
// Names and sizes of the key files: the IV area of a user key file, the key
// year code and the certificate year code of the current year, the time
// stamp of message ids, the search for a signer's private key file and the
// report on a user key file.

#include "TypV2ErrorCode.h"

#include <cstdint>
#include <ctime>

class TypV2InstanceCreator;

class TypKeyUtils {
public:
    // A found signature private key file name: signer + ".x.NNN.key".
    static constexpr std::size_t kMaxSignKeyFileName = 44;
    // The longest key file report, without its terminator.
    static constexpr std::size_t kMaxKeyInfosLength = 1051;

    TypKeyUtils() = default;
    virtual ~TypKeyUtils() = default;
    TypKeyUtils(const TypKeyUtils&) = delete;
    TypKeyUtils& operator=(const TypKeyUtils&) = delete;

    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator);
    virtual TypV2ErrorCode Kill();
    // 4096 × (⌊(lenOTPChiffrement + lenOTPassword) / 1 MiB⌋ + 1).
    virtual std::uint64_t GetTailleIV(std::uint64_t lenOTPChiffrement, std::uint64_t lenOTPassword);
    // Finds folder + signer + ".z.NNN.key" down to ".a.NNN.key" (NNN the
    // certificate year code); out (45 bytes) receives the file name.
    virtual TypV2ErrorCode GetSignPrivateKey(const char* signer, const char* folder, char* out);
    // Year codes as text (out of at least 4 bytes); return the characters written.
    virtual std::int64_t GetYearCert(char* out);
    virtual std::int64_t GetYearZorvanelKey(char* out);
    // out = name + "." + certificate year code.
    virtual void GetZorvanelKeyName(const char* name, char* out);
    // "day-of-year.second-of-day.random"; returns the characters written,
    // or kRandom (out empty) when the random source gave no bytes.
    virtual std::int64_t GetTimeStamp(char* out);
    // "<KeyInfo>" report on a user key file; bit 0 of flags adds the header.
    // out holds at least kMaxKeyInfosLength + 1 bytes.
    virtual TypV2ErrorCode GetKeyInfos(const char* path, char* out, std::int64_t flags);

    // The rules behind the year codes and the time stamp, for a given date.
    static int keyYearCode(int yearsSince1900);
    static int certificateYearCode(int yearsSince1900);
    static std::int64_t timeStamp(const std::tm& local, long random, char* out);

private:
    TypV2InstanceCreator* creator_ = nullptr;
};
