// Plain function: the report on a user key file (TypKeyUtils::GetKeyInfos).

#include "securemsg.h"
#include "plain/PlainCreator.h"

#include "TypV2ErrorCode.h"
#include "keys/TypKeyUtils.h"
#include "core/MakeObject.h"

// A null path and a null buffer are refused with separate codes before any object is made, so
// these checks must stay ahead of makeObject.
static int64_t Zorv2KeyInfosBody(TypV2InstanceCreator& creator, const char* path, char* out, int64_t flags) {
    if (path == nullptr) return ZorErr::kNullInput;
    if (out == nullptr) return ZorErr::kNullBuffer;
    LibraryObject<TypKeyUtils> keyUtils;
    // The creator is passed twice to makeObject; any result other than kOk is returned unchanged,
    // and GetKeyInfos does not run.
    TypV2ErrorCode result = makeObject(&creator, keyUtils, &creator);
    if (result != ZorErr::kOk) return result;
    return keyUtils->GetKeyInfos(path, out, flags);
}

extern "C" int64_t Zorv2KeyInfos(const char* path, char* out, int64_t flags) {
    return plainCallWithCreator(
        [&](TypV2InstanceCreator& creator) { return Zorv2KeyInfosBody(creator, path, out, flags); });
}
