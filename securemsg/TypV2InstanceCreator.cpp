/*
 * Makes the objects the library uses. The base creator gives no file object, while the Unix
 * creator makes a standard-library file object. Any allocation failure yields null.
 */
#include "TypV2InstanceCreator.h"

#include "TypV2AES.h"
#include "TypV2FileRefUnix.h"
#include "TypV2Utils.h"

#include <new>

TypV2FileRef* TypV2InstanceCreator::newTypV2FileRef() { return nullptr; }
TypV2Utils* TypV2InstanceCreator::newTypV2Utils() { return new (std::nothrow) TypV2Utils; }
TypV2AES* TypV2InstanceCreator::newTypV2AES() { return new (std::nothrow) TypV2AES; }

TypV2FileRef* TypV2InstanceCreatorUnix::newTypV2FileRef() { return new (std::nothrow) TypV2FileRefUnix; }
