/*
 * Opens a master key file, loads its header and hands out bytes of the clear key stream that
 * begins at kStreamStart, wrapping to the stream's start at its end. InitCreate2 builds the helper
 * objects, composes the path, checks that the file exists, opens it and reads the header into
 * header_. GetLineaKey then reads from file_ and advances the header's offset and counters,
 * writing the header back when mode_ is non-zero. Kill releases the helpers and closes the file.
 */
#include "keys/TypV2MasterKey.h"

#include "core/LibraryObject.h"
#include "core/MakeObject.h"
#include "core/StringHelpers.h"

#include "core/TypV2FileRef.h"
#include "core/TypV2InstanceCreator.h"
#include "core/TypV2Utils.h"
#include "keys/KeyHeaderFile.h"
#include "keys/TypKeyUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

TypV2ErrorCode TypV2MasterKey::InitCreate(TypV2InstanceCreator* creator, const char* keyFolder, const char* fileName,
                                          std::uint64_t mode) {
    // An empty year code makes InitCreate2 fall back to the current key year code.
    return InitCreate2(creator, keyFolder, fileName, mode, "");
}

TypV2ErrorCode TypV2MasterKey::InitCreate2(TypV2InstanceCreator* creator, const char* keyFolder, const char* fileName,
                                           std::uint64_t mode, const char* yearCode) {
    creator_ = creator;
    mode_ = mode;
    // The three helpers are made in order, and the first failure returns before any path is built.
    TypV2ErrorCode result = makeObject(creator_, keyUtils_, creator_);
    if (result == ZorErr::kOk) result = makeObject(creator_, utils_);
    if (result == ZorErr::kOk) result = makeObject(creator_, file_);
    if (result != ZorErr::kOk) return result;

    if (keyFolder == nullptr) return ZorErr::kBadKeyFolder;
    std::string path = keyFolder;
    // Example: folder "k/" with an empty fileName and yearCode "24" gives "k/Master.24". If no
    // year code is given and GetYearZorvanelKey returns no positive count, the path ends in
    // "Master." with nothing after it.
    if (fileName == nullptr || fileName[0] == '\0') {
        char year[8] = {0};
        path += "Master.";
        if (yearCode != nullptr && yearCode[0] != '\0')
            path += yearCode;
        else if (keyUtils_->GetYearZorvanelKey(year) > 0)
            path += year;
    } else {
        path += fileName;
    }
    result = file_->SetFileName(path.c_str());
    if (result == ZorErr::kOk) {
        const TypV2ErrorCode exists = file_->Exists();
        // A memory error from Exists is passed through; any other non-OK result becomes kNotFound.
        if (exists != ZorErr::kOk) result = exists == ZorErr::kMemory ? exists : ZorErr::kNotFound;
    }
    // In mode 1 the file stays locked from this header read to its closing.
    if (result == ZorErr::kOk) result = OpenKeyFile(file_, mode_);
    std::int64_t length = 0;
    if (result == ZorErr::kOk) result = file_->GetLength(&length);
    if (result == ZorErr::kOk) result = LoadHeader();
    return result;
}

TypV2ErrorCode TypV2MasterKey::Kill() {
    releaseLibraryObject(keyUtils_);
    releaseLibraryObject(utils_);
    if (file_ != nullptr) file_->CloseDF();
    releaseLibraryObject(file_);
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2MasterKey::CloseFile() { return CloseKeyFile(file_, mode_); }

TypV2ErrorCode TypV2MasterKey::LoadHeader() { return ReadKeyHeader(file_, utils_, &header_); }

TypV2ErrorCode TypV2MasterKey::WriteHeader() { return WriteKeyHeader(file_, utils_, header_); }

TypV2ErrorCode TypV2MasterKey::SetOffsetOTPChiffrement(std::uint64_t offset) {
    // The offset must lie strictly below the stream length, so a zero-length stream rejects every
    // offset.
    if (offset >= header_.lenOTPChiffrement) return ZorErr::kOffsetOutOfRange;
    header_.offsetOTPChiffrement = offset;
    return ZorErr::kOk;
}

TypV2ErrorCode TypV2MasterKey::GetLineaKey(std::uint8_t** out, std::uint64_t n, std::uint64_t* outOffset) {
    if (out == nullptr || outOffset == nullptr) return ZorErr::kNullBuffer;
    *out = nullptr;
    *outOffset = header_.offsetOTPChiffrement;
    if (file_ == nullptr || file_->IsOpend() != ZorErr::kOk) return ZorErr::kNotOpen;
    const std::uint64_t length = header_.lenOTPChiffrement;
    if (length == 0) return ZorErr::kEmptyKeyStream;
    if (header_.offsetOTPChiffrement >= length) return ZorErr::kOffsetOutOfRange;
    // This keeps n + kSpareBytes from wrapping around in the allocation size.
    if (n > SIZE_MAX - kSpareBytes) return ZorErr::kMemory;
    auto* stream = static_cast<std::uint8_t*>(std::calloc(n + kSpareBytes, 1));
    if (stream == nullptr) return ZorErr::kMemory;

    TypV2ErrorCode result = ZorErr::kOk;
    std::uint64_t done = 0;
    while (done < n && result == ZorErr::kOk) {
        // Each pass reads at most up to the end of the stream. Example: length 100, offset 90, n
        // 25: 10 bytes are read at file position 4698, the offset wraps to 0 and MIDOTPChiffrement
        // goes up by one, then 15 bytes are read from 4608. outOffset still reports 90.
        const std::uint64_t chunk = std::min(length - header_.offsetOTPChiffrement, n - done);
        result = file_->SetFilePos(static_cast<std::int64_t>(kStreamStart + header_.offsetOTPChiffrement));
        if (result == ZorErr::kOk) result = file_->Read(stream + done, static_cast<std::int64_t>(chunk));
        if (result != ZorErr::kOk) break;
        done += chunk;
        header_.offsetOTPChiffrement += chunk;
        if (header_.offsetOTPChiffrement == length) {
            header_.offsetOTPChiffrement = 0;
            header_.MIDOTPChiffrement += 1;
        }
    }
    if (result == ZorErr::kOk) {
        // kochiffres counts every byte handed out. In mode 0 the advanced counters stay in memory
        // only.
        header_.kochiffres += n;
        if (mode_ != 0) result = WriteHeader();
    }
    if (result != ZorErr::kOk) {
        // Key stream whose use is not recorded must not be used.
        stringhelpers::wipeAndFree(stream, static_cast<std::int64_t>(n));
        return result;
    }
    *out = stream;
    return ZorErr::kOk;
}
