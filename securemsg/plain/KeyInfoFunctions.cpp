// Plain function: the report on a user key file.

#include "securemsg.h"
#include "core/PlainCall.h"

#include "TypV2ErrorCode.h"
#include "core/TypV2InstanceCreator.h"
#include "keys/TypKeyUtils.h"
#include "core/MakeObject.h"

#include <memory>
#include <new>

static int64_t Zorv2KeyInfosBody(const char* path, char* out, int64_t flags) {
    if (path == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    std::unique_ptr<TypV2InstanceCreatorRorozorizaravUnix> creator(new (std::nothrow)
                                                                       TypV2InstanceCreatorRorozorizaravUnix);
    LibraryObject<TypKeyUtils> keyUtils;
    TypV2ErrorCode result = makeObject(creator.get(), keyUtils, creator.get());
    if (result != ZorErr::kOk) return result;
    return keyUtils->GetKeyInfos(path, out, flags);
}

extern "C" int64_t Zorv2KeyInfos(const char* path, char* out, int64_t flags) {
    return plainCall([&] { return Zorv2KeyInfosBody(path, out, flags); });
}
