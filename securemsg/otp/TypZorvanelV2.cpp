/*
 * Turns data into a green block and back, as laid out in the class's header comment. InitCreate
 * must run first: it stores the creator, name, folder and optional hex password that the other
 * methods read. Low_crypter3 builds a plaintext of an RN lead, masked data and an RN2 tail; XORs
 * it with master and user key stream; writes the three offsets; and AES-encrypts from byte 8 under
 * the user file's one-time password. Low_decrypter undoes these steps in reverse order, using the
 * offsets carried in the block. The private random source gives every random byte.
 */
#include "otp/TypZorvanelV2.h"

#include "core/LibraryObject.h"
#include "core/TypV2AES.h"
#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2KeyHeader.h"
#include "core/TypV2Utils.h"
#include "keys/TypKeyUtils.h"
#include "keys/TypV2MasterKey.h"
#include "keys/TypV2ZorvanelKey.h"
#include "core/MakeObject.h"
#include "core/ByteOrder.h"
#include "core/OwnedBytes.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace {

constexpr std::int64_t kOffsetsSize = 24;  // the three offsets that lead the green block
constexpr std::size_t kPasswordSize = 32;
constexpr std::size_t kIvSize = 16;
// Number of draws randomNonZeroByte makes before it falls back to the fixed byte below.
constexpr int kNonZeroTries = 100;
constexpr std::uint8_t kNonZeroFallback = 0x45;

}  // namespace

// Every check runs before the first return, so a bad folder is reported over a bad name. Both
// strings must be at most the maximum length; their buffers hold two more bytes, room for the
// terminator. The password is set only when one is given, so a reader can pass an empty string.
TypV2ErrorCode TypZorvanelV2::InitCreate(TypV2InstanceCreator* creator, const char* keyName, const char* keyFolder,
                                         const char* hexPassword) {
    creator_ = creator;
    TypV2ErrorCode result = ZorErr::kOk;
    if (keyName == nullptr || std::strlen(keyName) > kMaxKeyName)
        result = ZorErr::kBadName;
    else
        std::memcpy(keyName_, keyName, std::strlen(keyName) + 1);
    if (keyFolder == nullptr || std::strlen(keyFolder) > kMaxKeyFolder)
        result = ZorErr::kBadKeyFolder;
    else
        std::memcpy(keyFolder_, keyFolder, std::strlen(keyFolder) + 1);
    if (result != ZorErr::kOk) return result;
    result = makeObject(creator_, utils_);
    if (result != ZorErr::kOk) return result;
    if (hexPassword != nullptr && hexPassword[0] != '\0') result = SetPassword(hexPassword);
    return result;
}

// Nulls utils_ after freeing it, so a second call does nothing.
TypV2ErrorCode TypZorvanelV2::Kill() {
    if (utils_ != nullptr) {
        utils_->Kill();
        delete utils_;
        utils_ = nullptr;
    }
    return ZorErr::kOk;
}

// Needs exactly kHexPasswordLength characters. The terminator is copied too, so
// hexPassword_.chars() is a complete C string.
TypV2ErrorCode TypZorvanelV2::SetPassword(const char* hexPassword) {
    if (hexPassword == nullptr || std::strlen(hexPassword) != kHexPasswordLength) return ZorErr::kBadHexKey;
    if (hexPassword_.size() < kHexPasswordLength + 1) return ZorErr::kMemory;
    std::memcpy(hexPassword_.data(), hexPassword, kHexPasswordLength + 1);
    return ZorErr::kOk;
}

TypV2ErrorCode TypZorvanelV2::ZeroPassword() {
    hexPassword_.wipe();
    return ZorErr::kOk;
}

// Only a failing random source gives false. Zero draws are retried, and after kNonZeroTries of
// them the fixed fallback byte is used.
bool TypZorvanelV2::randomNonZeroByte(std::uint8_t* out) {
    for (int i = 0; i < kNonZeroTries; ++i) {
        if (random_.fill(out, 1) != 0) return false;
        if (*out != 0) return true;
    }
    *out = kNonZeroFallback;
    return true;
}

// out[0] holds the length L, and bytes 1..L-1 are non-zero. (r & 0x8F) is 0..15 or 128..143, and %
// 100 maps these to 0..15 or 28..43. So L is 15..30 or 43..58 and never exceeds kMaxRnLength. For
// example, r = 0xC3 gives 0x83 = 131, then 31, so L = 46.
std::int64_t TypZorvanelV2::loadRNstring(std::uint8_t* out) {
    if (out == nullptr) return 0;
    std::uint8_t r = 0;
    if (random_.fill(&r, 1) != 0) return 0;
    const std::int64_t length = (r & 0x8F) % 100 + 15;
    for (std::int64_t i = 1; i < length; ++i)
        if (!randomNonZeroByte(out + i)) return 0;
    out[0] = static_cast<std::uint8_t>(length);
    return length;
}

// Puts the length in the last byte, where Low_decrypter reads it from the block's final byte. q is
// 33..48 when it comes from tailLength, so it fits.
bool TypZorvanelV2::loadRN2string(std::int64_t q, std::uint8_t* out) {
    if (out == nullptr || q < 1) return false;
    for (std::int64_t i = 0; i < q - 1; ++i)
        if (!randomNonZeroByte(out + i)) return false;
    out[q - 1] = static_cast<std::uint8_t>(q);
    return true;
}

// Makes L + n + q + 16, the AES span from byte 8, a multiple of 16 at least 33 bytes beyond L + n
// + 16. For example, n = 10 and L = 20 give lead = 46, so q = 16*(2+3) - 46 = 34. The span is then
// 80 bytes and the block 88.
std::int64_t TypZorvanelV2::tailLength(std::int64_t n, std::int64_t rnLength) {
    const std::int64_t lead = n + rnLength + 16;
    return 16 * (lead / 16 + 3) - lead;
}

TypV2ErrorCode TypZorvanelV2::Low_crypter(const std::uint8_t* data, std::int64_t length, std::uint8_t** out,
                                          std::int64_t* outLength) {
    return Low_crypter3(data, length, out, outLength, "");
}

TypV2ErrorCode TypZorvanelV2::Low_crypter3(const std::uint8_t* data, std::int64_t length, std::uint8_t** out,
                                           std::int64_t* outLength, const char* yearCode) {
    if (out == nullptr || outLength == nullptr) return ZorErr::kNullBuffer;
    *out = nullptr;
    *outLength = 0;
    if (data == nullptr || length < 0) return ZorErr::kNullText;
    if (creator_ == nullptr) return ZorErr::kMemory;
    if (yearCode == nullptr) yearCode = "";

    // The zero IV and the AES object are built fresh for each call.
    LibraryObject<TypV2AES> aes;
    TypV2ErrorCode result = makeObject(creator_, aes, creator_);
    if (result != ZorErr::kOk) return result;

    LibraryObject<TypV2MasterKey> master;
    result = makeObject2(creator_, master, creator_, keyFolder_, nullptr, 1, yearCode);
    if (result != ZorErr::kOk) return result;

    // The random strings are drawn before any key material is taken: a
    // random source that gives no bytes spends none.
    std::uint8_t lead[kMaxRnLength];
    // lead must have kMaxRnLength bytes, the largest L that loadRNstring makes.
    const std::int64_t rnLength = loadRNstring(lead);
    const std::int64_t tail = tailLength(length, rnLength);
    SecretBuffer trail(static_cast<std::size_t>(tail));
    result = rnLength == 0 ? ZorErr::kRandom : !trail.valid() ? ZorErr::kMemory : ZorErr::kOk;
    if (result == ZorErr::kOk && !loadRN2string(tail, trail.data())) result = ZorErr::kRandom;
    if (result != ZorErr::kOk) {
        mbedtls_platform_zeroize(lead, sizeof lead);
        return result;
    }
    // The master stream covers only this plaintext; the user stream covers the whole block,
    // offsets included.
    const std::int64_t plainLength = rnLength + length + tail;  // f
    const std::int64_t blockLength = plainLength + kOffsetsSize;

    std::uint8_t* handed = nullptr;
    WipedBytes<> masterStream;
    std::uint64_t masterOffset = 0;
    // The master stream is drawn before the user key file is opened, and the offset it returns
    // goes into bytes 16-23.
    result = master->GetLineaKey(&handed, static_cast<std::uint64_t>(plainLength), &masterOffset);
    masterStream.reset(std::exchange(handed, nullptr), static_cast<std::size_t>(plainLength));

    LibraryObject<TypV2ZorvanelKey> user;
    std::uint8_t password[kPasswordSize] = {0};
    std::uint64_t passwordOffset = 0, userOffset = 0;
    WipedBytes<> userStream;
    if (result == ZorErr::kOk)
        result = makeObject2(creator_, user, creator_, keyName_, 1, keyFolder_, hexPassword_.chars(), 1, yearCode);
    if (result == ZorErr::kOk) result = user->GetOTPassword(password, &passwordOffset);
    if (result == ZorErr::kOk)
        result = user->GetLineaKey(&handed, static_cast<std::uint64_t>(blockLength), &userOffset);
    userStream.reset(std::exchange(handed, nullptr), static_cast<std::size_t>(blockLength));

    if (result == ZorErr::kOk) {
        std::uint8_t* block = userStream.get();
        // Overwrites the first 16 user stream bytes with the two offsets in clear. Bytes 16-23
        // keep their stream byte XOR the master offset, which Low_decrypter removes with the same
        // user stream.
        putBigEndian64(passwordOffset, block);
        putBigEndian64(userOffset, block + 8);
        std::uint8_t masterOffsetBytes[8];
        putBigEndian64(masterOffset, masterOffsetBytes);
        for (int i = 0; i < 8; ++i) block[16 + i] ^= masterOffsetBytes[i];
        std::uint8_t* plain = block + kOffsetsSize;
        for (std::int64_t i = 0; i < plainLength; ++i) plain[i] ^= masterStream.get()[i];
        for (std::int64_t i = 0; i < rnLength; ++i) plain[i] ^= lead[i];
        // Masks data byte k with lead byte 1 + k % (L-1), cycling over bytes 1..L-1 and skipping
        // the length byte. With L = 20, k = 0 and k = 19 both use lead[1].
        for (std::int64_t k = 0; k < length; ++k)
            plain[rnLength + k] ^= static_cast<std::uint8_t>(data[k] ^ lead[1 + k % (rnLength - 1)]);
        for (std::int64_t i = 0; i < tail; ++i) plain[rnLength + length + i] ^= trail.data()[i];

        std::uint8_t iv[kIvSize] = {0};
        // Encryption runs in place from byte 8, leaving the password offset readable so the reader
        // can find the password.
        result = aes->crypter(block + 8, blockLength - 8, iv, password, block + 8);
        // Both files are closed (and unlocked) before the block goes out: a
        // failure there means the use may not be recorded, and the block is
        // dropped with its key material.
        if (result == ZorErr::kOk) result = user->CloseFile();
        if (result == ZorErr::kOk) result = master->CloseFile();
        if (result == ZorErr::kOk) {
            *out = userStream.release();  // the green block is the caller's now
            *outLength = blockLength;
        }
    }
    mbedtls_platform_zeroize(password, sizeof password);
    mbedtls_platform_zeroize(lead, sizeof lead);
    return result;
}

TypV2ErrorCode TypZorvanelV2::Low_decrypter(const std::uint8_t* block, std::int64_t length, const char* keyFileName,
                                            const char* hexPassword, std::uint8_t** out, std::int64_t* outLength) {
    if (out == nullptr || outLength == nullptr) return ZorErr::kNullBuffer;
    *out = nullptr;
    *outLength = 0;
    if (block == nullptr || length < 0) return ZorErr::kNullText;
    if (keyFileName == nullptr) return ZorErr::kBadName;
    if (hexPassword == nullptr) return ZorErr::kBadHexKey;
    if (creator_ == nullptr || utils_ == nullptr) return ZorErr::kMemory;
    // The key file name comes with the message: it must name a file of the
    // key folder, not a path.
    if (std::strchr(keyFileName, '/') != nullptr || keyFileName[0] == '.') return ZorErr::kBadName;
    // Room for the three offsets and the lead's length byte.
    if (length <= kOffsetsSize) return ZorErr::kMalformedGreenBlock;

    // Works on a private copy, so the caller's block is never changed.
    SecretBuffer copy(static_cast<std::size_t>(length));
    if (!copy.valid()) return ZorErr::kMemory;
    std::memcpy(copy.data(), block, static_cast<std::size_t>(length));

    LibraryObject<TypV2AES> aes;
    TypV2ErrorCode result = makeObject(creator_, aes, creator_);
    if (result != ZorErr::kOk) return result;

    char suffix[4] = {0};
    result = utils_->ExtractFileSuffix(keyFileName, suffix);
    if (result != ZorErr::kOk) return result;
    // The master file is found by the suffix of the user key file's name, so both must share the
    // key year code.
    const std::string masterName = std::string("Master.") + suffix;
    LibraryObject<TypV2MasterKey> master;
    result = makeObject(creator_, master, creator_, keyFolder_, masterName.c_str(), 0);
    if (result != ZorErr::kOk) return result;

    LibraryObject<TypV2ZorvanelKey> user;
    result = makeObject2(creator_, user, creator_, keyFileName, 0, keyFolder_, hexPassword, 0, "");
    if (result != ZorErr::kOk) return result;

    std::uint8_t* t = copy.data();
    std::uint8_t password[kPasswordSize] = {0};
    std::uint64_t ignored = 0;
    // Bytes 0-7 are read before decryption, since they pick the password that decrypts the rest.
    result = user->SetOffsetOTPassword(getBigEndian64(t));
    if (result == ZorErr::kOk) result = user->GetOTPassword(password, &ignored);
    if (result == ZorErr::kOk) {
        std::uint8_t iv[kIvSize] = {0};
        result = aes->decrypter(t + 8, length - 8, iv, password, t + 8);
    }
    mbedtls_platform_zeroize(password, sizeof password);
    if (result != ZorErr::kOk) return result;

    // Key stream bytes handed out by a key file: wiped and freed when they go.
    std::uint8_t* handed = nullptr;
    WipedBytes<> userStream, masterStream;
    result = user->SetOffsetOTPChiffrement(getBigEndian64(t + 8));
    if (result == ZorErr::kOk) result = user->GetLineaKey(&handed, static_cast<std::uint64_t>(length), &ignored);
    userStream.reset(std::exchange(handed, nullptr), static_cast<std::size_t>(length));
    if (result != ZorErr::kOk) return result;
    // Starts at byte 16 because bytes 8-15 held offsets, not stream, when the block was made.
    // Bytes 16-23 then become the clear master offset.
    for (std::int64_t i = 16; i < length; ++i) t[i] ^= userStream.get()[i];

    const std::int64_t plainLength = length - kOffsetsSize;
    result = master->SetOffsetOTPChiffrement(getBigEndian64(t + 16));
    if (result == ZorErr::kOk) result = master->GetLineaKey(&handed, static_cast<std::uint64_t>(plainLength), &ignored);
    masterStream.reset(std::exchange(handed, nullptr), static_cast<std::size_t>(plainLength));
    if (result != ZorErr::kOk) return result;
    std::uint8_t* plain = t + kOffsetsSize;
    for (std::int64_t i = 0; i < plainLength; ++i) plain[i] ^= masterStream.get()[i];

    // plain[0] is the lead length L and the last byte is the tail length q. With length 24 + L + n
    // + q, end = 23 + L + n and start = 24 + L, so dataLength = n.
    const std::int64_t rnLength = plain[0];
    const std::int64_t tail = t[length - 1];
    const std::int64_t start = kOffsetsSize + rnLength;
    const std::int64_t end = length - 1 - tail;
    // These checks keep start and end inside the copy before the unmask loop reads it.
    if (end == 0) return ZorErr::kDataEndAtZero;
    if (end < start) return ZorErr::kDataBeforeStart;
    // With fewer than two lead bytes the mask would come from the data.
    if (rnLength < 2) return ZorErr::kMalformedGreenBlock;

    const std::int64_t dataLength = end - start + 1;
    // calloc zero-fills, so the kSpareBytes after the data are zeros.
    auto* data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(dataLength + kSpareBytes), 1));
    if (data == nullptr) return ZorErr::kMemory;
    for (std::int64_t k = 0; k < dataLength; ++k)
        data[k] = static_cast<std::uint8_t>(t[start + k] ^ plain[1 + k % (rnLength - 1)]);
    *out = data;
    *outLength = dataLength;
    return ZorErr::kOk;
}

// key and count are unused and out is only set to null. The key file is opened read-write, its
// header is read and swapped, and the file is closed on every path.
TypV2ErrorCode TypZorvanelV2::LoadLinearKey(TypV2ZorvanelKey* key, std::uint8_t** out, std::uint64_t count) {
    (void)key;
    (void)count;
    if (out != nullptr) *out = nullptr;
    if (creator_ == nullptr || utils_ == nullptr) return ZorErr::kMemory;
    LibraryObject<TypKeyUtils> keyUtils;
    LibraryObject<TypV2FileRef> file;
    TypV2ErrorCode result = makeObject(creator_, keyUtils, creator_);
    if (result == ZorErr::kOk) result = makeObject(creator_, file);
    if (result != ZorErr::kOk) return result;
    // The key folder is prefixed as it stands, with no separator added.
    std::string name(std::strlen(keyName_) + 8, '\0');
    keyUtils->GetZorvanelKeyName(keyName_, name.data());
    const std::string path = std::string(keyFolder_) + name.c_str();
    result = file->SetFileName(path.c_str());
    if (result == ZorErr::kOk) result = file->OpenDF(TypV2FileRef::kReadWrite);
    TypV2KeyHeader header{};
    if (result == ZorErr::kOk) result = file->Read(&header, sizeof header);
    if (result == ZorErr::kOk) utils_->SwapHeader(&header);
    file->CloseDF();
    return result;
}
