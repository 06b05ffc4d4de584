#pragma once
// A user key file: a 512-byte header, an IV area (AES-256-CBC, zero IV,
// under the key of the user's hex password) holding one 16-byte IV per
// 4096-byte block, then the key stream (OTPChiffrement area) and the
// one-time passwords (OTPassword area), each block under its own IV.
// Opening checks the header and the IV area against the header's integrity
// value; the object then hands out key stream and one-time passwords and,
// when the file is open for writing, writes the advanced counters back.

#include "TypV2ErrorCode.h"
#include "core/SecretBuffer.h"
#include "core/TypV2KeyHeader.h"

#include <cstdint>

class TypV2InstanceCreator;
class TypV2Utils;
class TypV2FileRef;
class TypKeyUtils;

class TypV2ZorvanelKey {
public:
    static constexpr std::uint64_t kBlockSize = 4096;
    static constexpr std::uint64_t kPasswordSize = 32;
    static constexpr std::uint64_t kHeaderSize = 512;

    TypV2ZorvanelKey() = default;
    virtual ~TypV2ZorvanelKey() = default;
    TypV2ZorvanelKey(const TypV2ZorvanelKey&) = delete;
    TypV2ZorvanelKey& operator=(const TypV2ZorvanelKey&) = delete;

    // Opens folder + name (+ "." + yearCode, or the current key year code
    // when yearCode is empty, when yearFlag is 1) in mode 0 (read) or 1
    // (read and write, locked until closed), and checks it with the 64-digit
    // hex password. Any other mode (2 would empty the file) gives -90.
    virtual TypV2ErrorCode InitCreate2(TypV2InstanceCreator* creator, const char* keyName, std::int64_t yearFlag,
                                       const char* keyFolder, const char* hexPassword, std::uint64_t mode,
                                       const char* yearCode);
    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator, const char* keyName, std::int64_t yearFlag,
                                      const char* keyFolder, const char* hexPassword, std::uint64_t mode);
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode SetOffsetOTPChiffrement(std::uint64_t offset);
    // The 32 bytes at the offset must lie inside the area and one block.
    virtual TypV2ErrorCode SetOffsetOTPassword(std::uint64_t offset);
    // n key stream bytes in a new buffer (release with
    // stringhelpers::wipeAndFree); outOffset receives the area offset they
    // begin at.
    virtual TypV2ErrorCode GetLineaKey(std::uint8_t** out, std::uint64_t n, std::uint64_t* outOffset);
    // The next one-time password into out (32 bytes).
    virtual TypV2ErrorCode GetOTPassword(std::uint8_t* out, std::uint64_t* outOffset);
    virtual TypV2ErrorCode LoadHeader();
    virtual TypV2ErrorCode WriteHeader();
    virtual TypV2ErrorCode LoadAndDecryptIV();
    virtual TypV2ErrorCode DecryptageIV();
    // Decrypts count 4096-byte blocks in place, block i with IV number first + i.
    virtual TypV2ErrorCode DecryptageAESChunk(std::uint8_t* buffer, std::uint64_t firstBlock, std::uint64_t count);
    // The whole OTPassword area decrypted, in a new buffer of length bytes.
    virtual TypV2ErrorCode GetAllOtpassword(std::uint8_t** out, std::uint64_t* length);

    // Closes the key file (and so releases its lock); in mode 1 a failure
    // is a failed write (-7).
    TypV2ErrorCode CloseFile();

    // The header as held (host order).
    const TypV2KeyHeader& header() const { return header_; }

private:
    TypV2ErrorCode readArea(std::uint64_t fileOffset, std::uint8_t* buffer, std::uint64_t count);
    TypV2ErrorCode checkAreas();

    TypV2InstanceCreator* creator_ = nullptr;
    TypV2KeyHeader header_{};
    std::uint64_t ivAreaSize_ = 0;
    SecretBuffer ivArea_;  // decrypted IV area
    bool ivLoaded_ = false;
    TypV2Utils* utils_ = nullptr;
    TypV2FileRef* file_ = nullptr;
    TypKeyUtils* keyUtils_ = nullptr;
    std::uint64_t mode_ = 0;
    SecretBuffer key_;  // the 32 bytes of the hex password
    std::uint64_t keyLength_ = 0;
    std::int64_t fileLength_ = 0;
};
