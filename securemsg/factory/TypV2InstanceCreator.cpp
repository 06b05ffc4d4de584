/*
 * Builds the library's objects for each layer, each with nothrow new, so a failed allocation
 * yields null instead of throwing, and each call returns a fresh object that the creator keeps no
 * pointer to. The base creator returns the default class of each layer. The Unix creator overrides
 * three of them with their Unix subclasses. The Rorozorizarav creator inherits those and also
 * swaps in the V1V2 signer and verifier. Callers hold the creator as its base type, so the object
 * they get depends on which creator they were given.
 */
#include "factory/TypV2InstanceCreatorUnix.h"

#include "core/TypV2AES.h"
#include "core/TypV2FileRefUnix.h"
#include "core/TypV2Utils.h"
#include "keys/TypKeyUtils.h"
#include "keys/TypV2MasterKey.h"
#include "keys/TypV2ZorvanelKey.h"
#include "otp/TypZorvanelV2.h"
#include "signature/TypZorV2Signature.h"
#include "signature/TypZorV2SignatureVerify.h"
#include "blocks/TypV2BlockCell.h"
#include "blocks/TypV1SimpleStruc.h"
#include "message/TypV2CryptoInterface.h"

#include <new>

// The base creator makes no file object and always returns null, so file access needs a derived
// creator such as the Unix one.
TypV2FileRef* TypV2InstanceCreator::newTypV2FileRef() { return nullptr; }
TypV2Utils* TypV2InstanceCreator::newTypV2Utils() { return new (std::nothrow) TypV2Utils; }
TypV2AES* TypV2InstanceCreator::newTypV2AES() { return new (std::nothrow) TypV2AES; }
TypKeyUtils* TypV2InstanceCreator::newTypKeyUtils() { return new (std::nothrow) TypKeyUtils; }
TypZorV2Signature* TypV2InstanceCreator::newTypZorV2Signature() { return new (std::nothrow) TypZorV2Signature; }
TypV2ZorvanelKey* TypV2InstanceCreator::newTypV2ZorvanelKey() { return new (std::nothrow) TypV2ZorvanelKey; }
TypV2MasterKey* TypV2InstanceCreator::newTypV2MasterKey() { return new (std::nothrow) TypV2MasterKey; }
TypZorV2SignatureVerify* TypV2InstanceCreator::newTypZorV2SignatureVerify() {
    return new (std::nothrow) TypZorV2SignatureVerify;
}
TypZorvanelV2* TypV2InstanceCreator::newTypZorvanelV2() { return new (std::nothrow) TypZorvanelV2; }
TypV2BlockCell* TypV2InstanceCreator::newTypV2BlockCell() { return new (std::nothrow) TypV2BlockCell; }
TypV2CryptoInterface* TypV2InstanceCreator::newTypV2CryptoInterface() {
    return new (std::nothrow) TypV2CryptoInterface;
}
TypV1SimpleStruc* TypV2InstanceCreator::newTypV1SimpleStruc() { return new (std::nothrow) TypV1SimpleStruc; }

// The Unix file object comes back through the base pointer, so callers see only the TypV2FileRef
// interface.
TypV2FileRef* TypV2InstanceCreatorUnix::newTypV2FileRef() { return new (std::nothrow) TypV2FileRefUnix; }
TypV2CryptoInterface* TypV2InstanceCreatorUnix::newTypV2CryptoInterface() {
    return new (std::nothrow) TypV2CryptoInterfaceUnix;
}
TypZorvanelV2* TypV2InstanceCreatorUnix::newTypZorvanelV2() { return new (std::nothrow) TypZorvanelV2Unix; }

// Only the signer and the verifier change here; the file, crypto-interface and Zorvanel objects
// still come from the Unix overrides.
TypZorV2Signature* TypV2InstanceCreatorRorozorizaravUnix::newTypZorV2Signature() {
    return new (std::nothrow) TypZorV1V2Signature;
}
TypZorV2SignatureVerify* TypV2InstanceCreatorRorozorizaravUnix::newTypZorV2SignatureVerify() {
    return new (std::nothrow) TypZorV1V2SignatureVerify;
}
