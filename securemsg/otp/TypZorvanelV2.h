#pragma once
// The one-time-pad message cipher: turns a block of data into a green block
// and back. The data, hidden between random lead and tail strings, is
// combined with key stream from the sender's user key file and from the
// master key file of the same key year code, and then encrypted with
// AES-256-CBC under a one-time password of the user key file. The green
// block carries the offsets of the key material it used:
//
//   bytes 0-7    one-time password offset, big-endian, in clear
//   bytes 8-15   user key stream offset, big-endian          } under the
//   bytes 16-23  master key stream offset XOR user stream    } one-time
//   bytes 24-    lead, masked data, tail XOR master XOR user } password

#include "TypV2ErrorCode.h"
#include "core/SecretBuffer.h"
#include "core/SecureRandom.h"

#include <cstdint>

class TypV2InstanceCreator;
class TypV2Utils;
class TypV2ZorvanelKey;

class TypZorvanelV2 {
public:
    static constexpr std::size_t kMaxKeyName = 39;
    static constexpr std::size_t kMaxKeyFolder = 2047;
    static constexpr std::size_t kHexPasswordLength = 64;
    static constexpr std::size_t kMaxRnLength = 58;
    // Zero bytes behind the data in a decrypted output buffer.
    static constexpr std::int64_t kSpareBytes = 10000;

    TypZorvanelV2() = default;
    virtual ~TypZorvanelV2() = default;
    TypZorvanelV2(const TypZorvanelV2&) = delete;
    TypZorvanelV2& operator=(const TypZorvanelV2&) = delete;

    // The key name and the hex password are those of the sender's user key
    // file; a reader passes an empty name and password.
    virtual TypV2ErrorCode InitCreate(TypV2InstanceCreator* creator, const char* keyName, const char* keyFolder,
                                      const char* hexPassword);
    virtual TypV2ErrorCode Kill();
    virtual TypV2ErrorCode SetPassword(const char* hexPassword);
    virtual TypV2ErrorCode ZeroPassword();
    virtual TypV2ErrorCode Low_crypter(const std::uint8_t* data, std::int64_t length, std::uint8_t** out,
                                       std::int64_t* outLength);
    // The green block of the data in a new buffer (the caller's); yearCode
    // names the key files ("" for the current year).
    virtual TypV2ErrorCode Low_crypter3(const std::uint8_t* data, std::int64_t length, std::uint8_t** out,
                                        std::int64_t* outLength, const char* yearCode);
    // The data of a green block in a new buffer of outLength + kSpareBytes
    // bytes (the caller's; release with stringhelpers::wipeAndFree).
    // keyFileName is the user key file's name in the key folder, ending in
    // its key year code.
    virtual TypV2ErrorCode Low_decrypter(const std::uint8_t* block, std::int64_t length, const char* keyFileName,
                                         const char* hexPassword, std::uint8_t** out, std::int64_t* outLength);
    // Not settled: opens the key file and hands nothing out.
    virtual TypV2ErrorCode LoadLinearKey(TypV2ZorvanelKey* key, std::uint8_t** out, std::uint64_t count);
    // Writes an RN string into out (at least kMaxRnLength bytes); returns
    // its length L, or 0 when the random source failed.
    virtual std::int64_t loadRNstring(std::uint8_t* out);
    // Writes an RN2 string of q bytes; false when the random source failed.
    virtual bool loadRN2string(std::int64_t q, std::uint8_t* out);

    // The tail length q for n data bytes behind an RN string of L bytes.
    static std::int64_t tailLength(std::int64_t n, std::int64_t rnLength);

private:
    bool randomNonZeroByte(std::uint8_t* out);

    TypV2InstanceCreator* creator_ = nullptr;
    TypV2Utils* utils_ = nullptr;
    char keyName_[kMaxKeyName + 2] = {0};
    char keyFolder_[kMaxKeyFolder + 2] = {0};
    SecretBuffer hexPassword_{kHexPasswordLength + 1};
    SecureRandom random_;
};

// The cipher of the Unix creators: the same.
class TypZorvanelV2Unix : public TypZorvanelV2 {};
