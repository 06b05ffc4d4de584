#pragma once
// The master key file "Master." + key year code: a 512-byte header, 4096
// bytes that are not read, then a service-wide key stream in clear, handed
// out in a circle; its use is counted in the header.

#include "TypV2ErrorCode.h"
#include "core/TypV2KeyHeader.h"

#include <cstdint>

class TypV2InstanceCreator;
class TypV2Utils;
class TypV2FileRef;
class TypKeyUtils;

class TypV2MasterKey {
public:
    static constexpr std::uint64_t kStreamStart = 4608;
    // Zero bytes behind the key stream in every handed-out buffer.
    static constexpr std::uint64_t kSpareBytes = 10000;

    TypV2MasterKey() = default;
    virtual ~TypV2MasterKey() = default;
    TypV2MasterKey(const TypV2MasterKey&) = delete;
    TypV2MasterKey& operator=(const TypV2MasterKey&) = delete;

    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator, const char* keyFolder, const char* fileName,
                                      std::uint64_t mode);
    // Opens folder + fileName, or folder + "Master." + yearCode (the current
    // key year code when yearCode is empty) when fileName is null or empty,
    // in mode 0 (read) or 1 (read and write, locked until closed).
    virtual TypV2ErrorCode InitCreate2(TypV2InstanceCreator* creator, const char* keyFolder, const char* fileName,
                                       std::uint64_t mode, const char* yearCode);
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode LoadHeader();
    virtual TypV2ErrorCode WriteHeader();
    // n key stream bytes in a new buffer of n + kSpareBytes bytes (release
    // with stringhelpers::wipeAndFree); outOffset receives the offset they
    // begin at.
    virtual TypV2ErrorCode GetLineaKey(std::uint8_t** out, std::uint64_t n, std::uint64_t* outOffset);
    // The offset must lie inside the key stream.
    virtual TypV2ErrorCode SetOffsetOTPChiffrement(std::uint64_t offset);

    // Closes the file (and so releases its lock); in mode 1 a failure is a
    // failed write (-7).
    TypV2ErrorCode CloseFile();

    const TypV2KeyHeader& header() const { return header_; }

private:
    TypV2InstanceCreator* creator_ = nullptr;
    TypKeyUtils* keyUtils_ = nullptr;
    TypV2KeyHeader header_{};
    TypV2Utils* utils_ = nullptr;
    TypV2FileRef* file_ = nullptr;
    std::uint64_t mode_ = 0;
};
