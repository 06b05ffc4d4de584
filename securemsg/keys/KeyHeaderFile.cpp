#include "keys/KeyHeaderFile.h"

#include "TypV2FileRef.h"
#include "TypV2Utils.h"

namespace {
constexpr std::int64_t kHeaderSize = sizeof(TypV2KeyHeader);
}  // namespace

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
    return result;
}
