#pragma once
// The concrete instance creators. They build objects of every layer, so only
// what stands above the factory makes one: the plain functions (plain/) and
// the cipher tool's command; the layers receive them as TypV2InstanceCreator.

#include "core/TypV2InstanceCreator.h"

// The creator of the command line: files through the standard library.
class TypV2InstanceCreatorUnix : public TypV2InstanceCreator {
public:
    TypV2FileRef* newTypV2FileRef() override;
    TypV2CryptoInterface* newTypV2CryptoInterface() override;
    TypZorvanelV2* newTypZorvanelV2() override;
};

// The creator of the plain functions: the signer and verifier that know the
// digest-only sign block.
class TypV2InstanceCreatorRorozorizaravUnix : public TypV2InstanceCreatorUnix {
public:
    TypZorV2Signature* newTypZorV2Signature() override;
    TypZorV2SignatureVerify* newTypZorV2SignatureVerify() override;
};
