#pragma once
// The factory through which library objects make the objects they use: one
// virtual creation operation per class, so that a platform or a host can put
// its own classes in place. Each operation returns a new object made with
// plain new, or null when memory runs out. The creators hold no state.
//
// Every layer receives a creator as this abstract base. The concrete
// creators (factory/TypV2InstanceCreatorUnix.h) are made only above the
// factory: by the plain functions and by the cipher tool's command.

class TypV2FileRef;
class TypV2Utils;
class TypKeyUtils;
class TypZorV2Signature;
class TypV2ZorvanelKey;
class TypV2AES;
class TypV2MasterKey;
class TypZorV2SignatureVerify;
class TypZorvanelV2;
class TypV2BlockCell;
class TypV2CryptoInterface;
class TypV1SimpleStruc;

class TypV2InstanceCreator {
public:
    TypV2InstanceCreator() = default;
    virtual ~TypV2InstanceCreator() = default;
    TypV2InstanceCreator(const TypV2InstanceCreator&) = delete;
    TypV2InstanceCreator& operator=(const TypV2InstanceCreator&) = delete;

    // The base creator has no file access: it never gives a file object.
    virtual TypV2FileRef* newTypV2FileRef();
    virtual TypV2Utils* newTypV2Utils();
    virtual TypKeyUtils* newTypKeyUtils();
    virtual TypZorV2Signature* newTypZorV2Signature();
    virtual TypV2ZorvanelKey* newTypV2ZorvanelKey();
    virtual TypV2AES* newTypV2AES();
    virtual TypV2MasterKey* newTypV2MasterKey();
    virtual TypZorV2SignatureVerify* newTypZorV2SignatureVerify();
    virtual TypV2BlockCell* newTypV2BlockCell();
    virtual TypV2CryptoInterface* newTypV2CryptoInterface();
    virtual TypZorvanelV2* newTypZorvanelV2();
    virtual TypV1SimpleStruc* newTypV1SimpleStruc();
};
