#include "keys/KeyHeaderFile.h"

#include "core/TypV2FileRef.h"
#include "core/TypV2Utils.h"

namespace {
constexpr std::int64_t kHeaderSize = sizeof(TypV2KeyHeader);
}  // namespace

TypV2ErrorCode OpenKeyFile(TypV2FileRef* file, std::uint64_t mode) {
    if (file == nullptr) return ZorErr::kNotOpen;
    // Mode 2 would empty the key file: its key material would be lost.
    if (mode > 1) return ZorErr::kBadOpenMode;
    TypV2ErrorCode result = file->OpenDF(static_cast<std::int16_t>(mode));
    if (result == ZorErr::kOk && mode == 1) result = file->LockDF();
    return result;
}

TypV2ErrorCode CloseKeyFile(TypV2FileRef* file, std::uint64_t mode) {
    if (file == nullptr || file->IsOpend() != ZorErr::kOk) return ZorErr::kOk;
    TypV2ErrorCode result = file->CloseDF();
    return result != ZorErr::kOk && mode != 0 ? ZorErr::kWrite : result;
}

TypV2ErrorCode ReadKeyHeader(TypV2FileRef* file, TypV2Utils* utils, TypV2KeyHeader* header) {
    if (file == nullptr || utils == nullptr) return ZorErr::kNotOpen;
    TypV2ErrorCode result = file->SetFilePos(0);
    if (result == ZorErr::kOk) result = file->Read(header, kHeaderSize);
    if (result == ZorErr::kOk) utils->SwapHeader(header);
    return result;
}

TypV2ErrorCode WriteKeyHeader(TypV2FileRef* file, TypV2Utils* utils, const TypV2KeyHeader& header) {
    if (file == nullptr || utils == nullptr) return ZorErr::kNotOpen;
    TypV2KeyHeader stored = header;
    utils->SwapHeader(&stored);
    TypV2ErrorCode result = file->SetFilePos(0);
    if (result == ZorErr::kOk) result = file->Write(&stored, kHeaderSize);
    // The header records which key material is used: it must be on the disk
    // before that material is, or a crash would hand it out again.
    if (result == ZorErr::kOk) result = file->SyncDF();
    return result;
}
