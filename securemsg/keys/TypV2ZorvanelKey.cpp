/*
 * Opens and checks a user key file, then hands out decrypted key stream and one-time passwords
 * from it. InitCreate2 turns the hex password into the AES-256 key, opens the file, loads the
 * header and checks the area sizes. It then reads the IV area, decrypts it and compares a SHA-1 of
 * a SHA-512 over header fields and IVs with the header's stored value; ivLoaded_ is set only when
 * they match, and every reader checks it. Reads go through readArea and DecryptageAESChunk, which
 * decrypts each 4096-byte block with its own IV from ivArea_. Handing out material advances header
 * offsets, and in mode 1 the header is written back before the material reaches the caller.
 */
#include "keys/TypV2ZorvanelKey.h"

#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "core/StringHelpers.h"

#include "core/TypV2AES.h"
#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "keys/KeyHeaderFile.h"
#include "keys/TypKeyUtils.h"

#include <mbedtls/sha1.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha512.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 16;
// Two hex digits per key byte, so 64 digits fill the 32-byte key.
constexpr std::size_t kHexDigits = 64;
// With ID at 32 bytes and Name at 40, the fields sum to 4+4+4+32+4+40+8+8+8 = 112.
constexpr std::size_t kCheckedHeaderBytes = 112;  // KeyVersion to serial
// Only the first 16384 decrypted IV bytes enter the digest, however large the IV area is.
constexpr std::uint64_t kCheckedIvBytes = 16384;

// The header fields KeyVersion to serial as the integrity value covers them:
// every integer little-endian, the byte arrays as they are.
void checkedHeaderBytes(const TypV2KeyHeader& h, std::uint8_t out[kCheckedHeaderBytes]) {
    std::size_t at = 0;
    // Writes the least significant byte first; for example, 0x0102 with width 4 becomes 02 01 00
    // 00.
    auto put = [&](std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) out[at++] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    auto putBytes = [&](const std::uint8_t* bytes, std::size_t count) {
        std::memcpy(out + at, bytes, count);
        at += count;
    };
    put(static_cast<std::uint32_t>(h.KeyVersion), 4);
    put(static_cast<std::uint32_t>(h.Year), 4);
    put(static_cast<std::uint32_t>(h.lenID), 4);
    putBytes(h.ID, sizeof h.ID);
    put(static_cast<std::uint32_t>(h.lenName), 4);
    putBytes(h.Name, sizeof h.Name);
    put(h.lenOTPChiffrement, 8);
    put(h.lenOTPassword, 8);
    put(h.serial, 8);
}

bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
    std::uint8_t difference = 0;
    // Differences are ORed over every byte, so the loop runs the full count wherever the first
    // mismatch lies.
    for (std::size_t i = 0; i < count; ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

TypV2ErrorCode TypV2ZorvanelKey::InitCreate(TypV2InstanceCreator* creator, const char* keyName, std::int64_t yearFlag,
                                            const char* keyFolder, const char* hexPassword, std::uint64_t mode) {
    return InitCreate2(creator, keyName, yearFlag, keyFolder, hexPassword, mode, "");
}

TypV2ErrorCode TypV2ZorvanelKey::InitCreate2(TypV2InstanceCreator* creator, const char* keyName, std::int64_t yearFlag,
                                             const char* keyFolder, const char* hexPassword, std::uint64_t mode,
                                             const char* yearCode) {
    creator_ = creator;
    mode_ = mode;
    ivLoaded_ = false;
    TypV2ErrorCode result = makeObject(creator_, keyUtils_, creator_);
    if (result == ZorErr::kOk) result = makeObject(creator_, utils_);
    if (result != ZorErr::kOk) return result;

    // The key: at most the first 64 digits of the hex password; bytes that a
    // shorter one does not reach stay zero.
    if (hexPassword == nullptr) return ZorErr::kBadHexKey;
    // key_ is sized before decoding so that DeHexadecimalise has its 32 bytes to write into.
    if (!key_.resize(kKeySize)) return ZorErr::kMemory;
    {
        // strnlen caps the copy at 64 digits, so a longer password contributes only its first 64.
        // The buffer holds one byte beyond them.
        SecretBuffer digits(kHexDigits + 1);
        if (!digits.valid()) return ZorErr::kMemory;
        std::memcpy(digits.data(), hexPassword, strnlen(hexPassword, kHexDigits));
        std::int64_t count = 0;
        utils_->DeHexadecimalise(digits.chars(), key_.data(), &count);
        // keyLength_ keeps the number of bytes the decoder reported.
        keyLength_ = static_cast<std::uint64_t>(count);
    }

    result = makeObject(creator_, file_);
    if (result != ZorErr::kOk) return result;

    if (keyName == nullptr) return ZorErr::kBadName;
    if (keyFolder == nullptr) return ZorErr::kBadKeyFolder;
    std::string path = std::string(keyFolder) + keyName;
    // Example: folder "k/", name "u1", yearFlag 1 and yearCode "24" give "k/u1.24". Any yearFlag
    // other than 1 leaves the name without a suffix.
    if (yearFlag == 1) {
        char year[8] = {0};
        if (yearCode != nullptr && yearCode[0] != '\0')
            path += std::string(".") + yearCode;
        else if (keyUtils_->GetYearZorvanelKey(year) > 0)
            path += std::string(".") + year;
    }
    result = file_->SetFileName(path.c_str());
    if (result != ZorErr::kOk) return result;

    // In mode 1 the file stays locked from this header read to the closing
    // of the file, so no other encryption can hand out the same material.
    result = OpenKeyFile(file_, mode_);
    // fileLength_ later bounds the IV area in LoadAndDecryptIV. The header must be loaded before
    // checkAreas and the IV load, because both depend on its area lengths.
    if (result == ZorErr::kOk) result = file_->GetLength(&fileLength_);
    if (result == ZorErr::kOk) result = LoadHeader();
    if (result == ZorErr::kOk) result = checkAreas();
    if (result == ZorErr::kOk) result = LoadAndDecryptIV();
    return result;
}

// Both areas are made of whole blocks, and there is key stream to read:
// anything else is a damaged header.
TypV2ErrorCode TypV2ZorvanelKey::checkAreas() {
    // lenOTPassword may be zero, but lenOTPChiffrement may not, since GetLineaKey wraps its offset
    // modulo that length.
    if (header_.lenOTPChiffrement == 0 || header_.lenOTPChiffrement % kBlockSize != 0 ||
        header_.lenOTPassword % kBlockSize != 0)
        return ZorErr::kKeyIntegrity;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2ZorvanelKey::Kill() {
    // The IV area and key are cleared before the helpers and file are released.
    ivArea_.resize(0);
    ivLoaded_ = false;
    key_.wipe();
    keyLength_ = 0;
    releaseLibraryObject(keyUtils_);
    releaseLibraryObject(utils_);
    if (file_ != nullptr) file_->CloseDF();
    releaseLibraryObject(file_);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2ZorvanelKey::CloseFile() { return CloseKeyFile(file_, mode_); }

TypV2ErrorCode TypV2ZorvanelKey::LoadHeader() { return ReadKeyHeader(file_, utils_, &header_); }

TypV2ErrorCode TypV2ZorvanelKey::WriteHeader() { return WriteKeyHeader(file_, utils_, header_); }

TypV2ErrorCode TypV2ZorvanelKey::LoadAndDecryptIV() {
    if (file_ == nullptr || keyUtils_ == nullptr) return ZorErr::kNotOpen;
    ivAreaSize_ = keyUtils_->GetTailleIV(header_.lenOTPChiffrement, header_.lenOTPassword);
    // An IV area that cannot lie in the file would be a short read.
    if (fileLength_ < static_cast<std::int64_t>(kHeaderSize) ||
        ivAreaSize_ > static_cast<std::uint64_t>(fileLength_) - kHeaderSize)
        return ZorErr::kRead;
    if (!ivArea_.resize(ivAreaSize_)) return ZorErr::kMemory;
    TypV2ErrorCode result = file_->Read(ivArea_.data(), static_cast<std::int64_t>(ivAreaSize_));
    if (result == ZorErr::kOk) result = DecryptageIV();
    return result;
}

TypV2ErrorCode TypV2ZorvanelKey::DecryptageIV() {
    // This rejects a call made before the area and key have been loaded.
    if (ivArea_.size() < ivAreaSize_ || key_.size() < kKeySize) return ZorErr::kKeyIntegrity;
    TypV2AES* aes = new (std::nothrow) TypV2AES;
    if (aes == nullptr) return ZorErr::kMemory;
    std::uint8_t iv[kIvSize];
    // The IV area is decrypted in place under a zero IV. Any AES failure is reported as
    // kKeyIntegrity, after the AES object has been killed and deleted.
    TypV2ErrorCode result = aes->InitCreate(creator_);
    if (result == ZorErr::kOk) result = aes->zeroiv(iv);
    if (result == ZorErr::kOk)
        result =
            aes->decrypter(ivArea_.data(), static_cast<std::int64_t>(ivAreaSize_), iv, key_.data(), ivArea_.data());
    aes->Kill();
    delete aes;
    if (result != ZorErr::kOk) return ZorErr::kKeyIntegrity;

    std::uint8_t headerBytes[kCheckedHeaderBytes];
    checkedHeaderBytes(header_, headerBytes);
    std::uint8_t digest512[64];
    std::uint8_t digest1[20];
    mbedtls_sha512_context sha512;
    mbedtls_sha512_init(&sha512);
    // The 0 selects SHA-512 rather than SHA-384. The 112 little-endian header bytes are hashed
    // first, then the IVs; the 64-byte result is hashed again with SHA-1.
    mbedtls_sha512_starts_ret(&sha512, 0);
    mbedtls_sha512_update_ret(&sha512, headerBytes, sizeof headerBytes);
    mbedtls_sha512_update_ret(&sha512, ivArea_.data(), std::min(ivAreaSize_, kCheckedIvBytes));
    mbedtls_sha512_finish_ret(&sha512, digest512);
    mbedtls_sha512_free(&sha512);
    mbedtls_sha1_ret(digest512, sizeof digest512, digest1);
    if (!sameBytes(digest1, header_.sha1sha4ivgroup, sizeof digest1)) return ZorErr::kKeyIntegrity;
    // From here on, the readers may use ivArea_.
    ivLoaded_ = true;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2ZorvanelKey::DecryptageAESChunk(std::uint8_t* buffer, std::uint64_t firstBlock,
                                                    std::uint64_t count) {
    if (count == 0) return ZorErr::kOk;
    // Every block has its IV in the area; a block beyond it has no key.
    const std::uint64_t ivCount = ivAreaSize_ / kIvSize;
    if (!ivLoaded_ || firstBlock >= ivCount || count > ivCount - firstBlock) return ZorErr::kAesSetup;
    TypV2AES* aes = new (std::nothrow) TypV2AES;
    if (aes == nullptr) return ZorErr::kMemory;
    // Any InitCreate failure is folded into kAesSetup.
    TypV2ErrorCode result = aes->InitCreate(creator_) == ZorErr::kOk ? ZorErr::kOk : ZorErr::kAesSetup;
    for (std::uint64_t i = 0; i < count && result == ZorErr::kOk; ++i) {
        // buffer must hold count whole blocks, and each block is decrypted in place.
        std::uint8_t* block = buffer + i * kBlockSize;
        result = aes->decrypter(block, static_cast<std::int64_t>(kBlockSize),
                                ivArea_.data() + (firstBlock + i) * kIvSize, key_.data(), block);
    }
    aes->Kill();
    delete aes;
    return result;
}

TypV2ErrorCode TypV2ZorvanelKey::readArea(std::uint64_t fileOffset, std::uint8_t* buffer, std::uint64_t count) {
    TypV2ErrorCode result = file_->SetFilePos(static_cast<std::int64_t>(fileOffset));
    if (result == ZorErr::kOk) result = file_->Read(buffer, static_cast<std::int64_t>(count));
    return result;
}

TypV2ErrorCode TypV2ZorvanelKey::SetOffsetOTPChiffrement(std::uint64_t offset) {
    // At least 8 stream bytes must remain from the offset. For example, with length 4096, offset
    // 4088 is accepted and 4089 is rejected.
    if (header_.lenOTPChiffrement < 8 || offset > header_.lenOTPChiffrement - 8) return ZorErr::kOffsetOutOfRange;
    header_.offsetOTPChiffrement = offset;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2ZorvanelKey::SetOffsetOTPassword(std::uint64_t offset) {
    // With kPasswordSize 32, offset % 4096 may be at most 4064: an offset of 4064 is accepted,
    // while 4070 would cross into the next block.
    if (header_.lenOTPassword < kPasswordSize || offset > header_.lenOTPassword - kPasswordSize ||
        offset % kBlockSize > kBlockSize - kPasswordSize)
        return ZorErr::kOffsetOutOfRange;
    header_.offsetOTPassword = offset;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2ZorvanelKey::GetLineaKey(std::uint8_t** out, std::uint64_t n, std::uint64_t* outOffset) {
    if (out == nullptr || outOffset == nullptr) return ZorErr::kNullBuffer;
    *out = nullptr;
    *outOffset = header_.offsetOTPChiffrement;
    if (!ivLoaded_) return ZorErr::kNotOpen;
    if (n == 0) return ZorErr::kNullText;
    const std::uint64_t length = header_.lenOTPChiffrement;
    const std::uint64_t offset = header_.offsetOTPChiffrement;
    if (offset >= length) return ZorErr::kOffsetOutOfRange;

    // Blocks can only be decrypted whole, so reading starts at the block containing the offset,
    // and one extra block is taken when the offset lies inside a block. Example: offset 5000, n
    // 4000 gives start 4096, skip 904 and blocks (3999/4096) + 1 + 1 = 2, so 8192 bytes are read
    // and work bytes 904 to 4903 are handed out.
    const std::uint64_t start = offset - offset % kBlockSize;
    const std::uint64_t skip = offset - start;
    const std::uint64_t blocks = (n - 1) / kBlockSize + 1 + (skip != 0 ? 1 : 0);
    if (blocks > SIZE_MAX / kBlockSize) return ZorErr::kMemory;
    const std::uint64_t total = blocks * kBlockSize;
    SecretBuffer work(total);
    if (!work.valid()) return ZorErr::kMemory;

    // The stream area begins right after the header and the IV area.
    const std::uint64_t streamStart = kHeaderSize + ivAreaSize_;
    std::uint64_t position = start;
    std::uint64_t done = 0;
    while (done < total) {
        // Because checkAreas made length a multiple of the block size, every chunk is whole
        // blocks, and position / kBlockSize is the block's IV number. When position reaches the
        // end of the stream, reading continues from block 0 and MIDOTPChiffrement counts the wrap.
        const std::uint64_t chunk = std::min(length - position, total - done);
        TypV2ErrorCode result = readArea(streamStart + position, work.data() + done, chunk);
        if (result == ZorErr::kOk)
            result = DecryptageAESChunk(work.data() + done, position / kBlockSize, chunk / kBlockSize);
        if (result != ZorErr::kOk) return result;
        position += chunk;
        done += chunk;
        if (position == length) {
            position = 0;
            header_.MIDOTPChiffrement += 1;
        }
    }

    // The buffer is allocated at total bytes and zeroed, so the bytes past n stay zero.
    auto* handed = static_cast<std::uint8_t*>(std::calloc(total, 1));
    if (handed == nullptr) return ZorErr::kMemory;
    std::memcpy(handed, work.data() + skip, n);

    std::uint64_t next = offset + n;
    // Example: length 8192, offset 8000, n 500 gives 8500 % 8192 = 308 as the next offset.
    if (next >= length) next %= length;
    header_.offsetOTPChiffrement = next;
    // nummessage counts the calls and kochiffres the bytes. In mode 0 both stay in memory only.
    header_.nummessage += 1;
    header_.kochiffres += n;
    TypV2ErrorCode result = mode_ != 0 ? WriteHeader() : ZorErr::kOk;
    if (result != ZorErr::kOk) {
        // Key stream whose use is not recorded must not be used.
        stringhelpers::wipeAndFree(handed, static_cast<std::int64_t>(total));
        return result;
    }
    *out = handed;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2ZorvanelKey::GetOTPassword(std::uint8_t* out, std::uint64_t* outOffset) {
    if (out == nullptr || outOffset == nullptr) return ZorErr::kNullBuffer;
    const std::uint64_t offset = header_.offsetOTPassword;
    *outOffset = offset;
    if (!ivLoaded_) return ZorErr::kNotOpen;
    const std::uint64_t length = header_.lenOTPassword;
    if (length < kPasswordSize || offset > length - kPasswordSize || offset % kBlockSize > kBlockSize - kPasswordSize)
        return ZorErr::kOffsetOutOfRange;
    // Password IVs follow the stream's IVs, so the IV number is (lenOTPChiffrement + start) /
    // 4096. Example: lenOTPChiffrement 8192 and offset 4100 give start 4096 and IV 3, and bytes 4
    // to 35 of that block are copied out.
    const std::uint64_t start = offset - offset % kBlockSize;
    SecretBuffer work(kBlockSize);
    if (!work.valid()) return ZorErr::kMemory;
    TypV2ErrorCode result =
        readArea(kHeaderSize + ivAreaSize_ + header_.lenOTPChiffrement + start, work.data(), kBlockSize);
    if (result == ZorErr::kOk)
        result = DecryptageAESChunk(work.data(), (header_.lenOTPChiffrement + start) / kBlockSize, 1);
    if (result != ZorErr::kOk) return result;
    std::memcpy(out, work.data() + (offset - start), kPasswordSize);
    std::uint64_t next = offset + kPasswordSize;
    // Example: length 4096 and offset 4064 give next 4096, which wraps to 0.
    if (next >= length) next = 0;
    header_.offsetOTPassword = next;
    result = mode_ != 0 ? WriteHeader() : ZorErr::kOk;
    // When the header cannot be written, the password is erased from out so that an unrecorded
    // password does not remain.
    if (result != ZorErr::kOk) mbedtls_platform_zeroize(out, kPasswordSize);
    return result;
}

TypV2ErrorCode TypV2ZorvanelKey::GetAllOtpassword(std::uint8_t** out, std::uint64_t* length) {
    if (out == nullptr || length == nullptr) return ZorErr::kNullBuffer;
    *out = nullptr;
    *length = header_.lenOTPassword;
    if (!ivLoaded_) return ZorErr::kNotOpen;
    if (*length > SIZE_MAX) return ZorErr::kMemory;
    // For an empty area, one byte is allocated so that a non-null buffer can still be returned.
    auto* all = static_cast<std::uint8_t*>(std::calloc(*length == 0 ? 1 : *length, 1));
    if (all == nullptr) return ZorErr::kMemory;
    *out = all;
    SecretBuffer work(kBlockSize);
    if (!work.valid()) return ZorErr::kMemory;
    const std::uint64_t areaStart = kHeaderSize + ivAreaSize_ + header_.lenOTPChiffrement;
    for (std::uint64_t at = 0; at < *length; at += kBlockSize) {
        TypV2ErrorCode result = readArea(areaStart + at, work.data(), kBlockSize);
        if (result == ZorErr::kOk)
            result = DecryptageAESChunk(work.data(), (header_.lenOTPChiffrement + at) / kBlockSize, 1);
        if (result != ZorErr::kOk) return result;
        std::memcpy(all + at, work.data(), std::min(kBlockSize, *length - at));
    }
    return ZorErr::kOk;
}
