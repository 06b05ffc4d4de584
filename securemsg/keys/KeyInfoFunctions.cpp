// Plain function: the report on a user key file.

#include "securemsg.h"
#include "core/PlainCall.h"

#include "TypV2ErrorCode.h"
#include "core/TypV2InstanceCreator.h"
#include "keys/TypKeyUtils.h"

#include <memory>
#include <new>

// The path is checked before out, so when both are null the result is kNullInput. A failed
// allocation of either object gives kMemory, and otherwise the helper is killed before the
// report's result is returned.
static int64_t Zorv2KeyInfosBody(const char* path, char* out, int64_t flags) {
    if (path == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    std::unique_ptr<TypKeyUtils> keyUtils(new (std::nothrow) TypKeyUtils);
    std::unique_ptr<TypV2InstanceCreatorRorozorizaravUnix> creator(new (std::nothrow)
                                                                       TypV2InstanceCreatorRorozorizaravUnix);
    if (!keyUtils || !creator) return ZorErr::kMemory;
    keyUtils->InitCreate(creator.get());
    TypV2ErrorCode result = keyUtils->GetKeyInfos(path, out, flags);
    keyUtils->Kill();
    return result;
}

// Takes the same arguments and returns the same codes as TypKeyUtils::GetKeyInfos, using a fresh
// helper on every call.
extern "C" int64_t Zorv2KeyInfos(const char* path, char* out, int64_t flags) {
    return plainCall([&] { return Zorv2KeyInfosBody(path, out, flags); });
}
