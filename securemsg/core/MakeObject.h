#pragma once
// One way to make a library object: ask the instance creator for it, check
// that it came, run its InitCreate and hand back InitCreate's result. The
// owner holds the object only when everything succeeded; an object whose
// set-up failed is released at once (Kill, then delete), so no caller can go
// on with a half-made object.
//
// The owner is a LibraryObject<T>, a plain T* member that its class releases
// in its own Kill, or a BlockTree.

#include "TypV2ErrorCode.h"
#include "core/LibraryObject.h"
#include "core/TypV2InstanceCreator.h"

#include <memory>
#include <utility>

namespace makeobject {

// The creation operation of the instance creator for each class.
inline TypV2FileRef* create(TypV2InstanceCreator& c, TypV2FileRef*) { return c.newTypV2FileRef(); }
inline TypV2Utils* create(TypV2InstanceCreator& c, TypV2Utils*) { return c.newTypV2Utils(); }
inline TypKeyUtils* create(TypV2InstanceCreator& c, TypKeyUtils*) { return c.newTypKeyUtils(); }
inline TypZorV2Signature* create(TypV2InstanceCreator& c, TypZorV2Signature*) { return c.newTypZorV2Signature(); }
inline TypV2ZorvanelKey* create(TypV2InstanceCreator& c, TypV2ZorvanelKey*) { return c.newTypV2ZorvanelKey(); }
inline TypV2AES* create(TypV2InstanceCreator& c, TypV2AES*) { return c.newTypV2AES(); }
inline TypV2MasterKey* create(TypV2InstanceCreator& c, TypV2MasterKey*) { return c.newTypV2MasterKey(); }
inline TypZorV2SignatureVerify* create(TypV2InstanceCreator& c, TypZorV2SignatureVerify*) {
    return c.newTypZorV2SignatureVerify();
}
inline TypV2BlockCell* create(TypV2InstanceCreator& c, TypV2BlockCell*) { return c.newTypV2BlockCell(); }
inline TypV2CryptoInterface* create(TypV2InstanceCreator& c, TypV2CryptoInterface*) {
    return c.newTypV2CryptoInterface();
}
inline TypZorvanelV2* create(TypV2InstanceCreator& c, TypZorvanelV2*) { return c.newTypZorvanelV2(); }
inline TypV1SimpleStruc* create(TypV2InstanceCreator& c, TypV1SimpleStruc*) { return c.newTypV1SimpleStruc(); }

// Makes one object and sets it up with setUp(object); null when it could not
// be had, or when setUp failed (result then holds why).
template <typename T, typename SetUp>
T* make(TypV2InstanceCreator* creator, TypV2ErrorCode& result, SetUp&& setUp) {
    T* object = creator != nullptr ? create(*creator, static_cast<T*>(nullptr)) : nullptr;
    if (object == nullptr) {
        result = ZorErr::kMemory;
        return nullptr;
    }
    result = setUp(*object);
    if (result != ZorErr::kOk) releaseLibraryObject(object);
    return object;
}

template <typename T>
void hold(LibraryObject<T>& owner, T* object) {
    owner.reset(object);
}

template <typename T>
void hold(T*& owner, T* object) {
    releaseLibraryObject(owner);
    owner = object;
}

template <typename T, typename Deleter>
void hold(std::unique_ptr<T, Deleter>& owner, T* object) {
    owner.reset(object);
}

template <typename Owner>
struct Owned;
template <typename T>
struct Owned<LibraryObject<T>> {
    using type = T;
};
template <typename T>
struct Owned<T*> {
    using type = T;
};
template <typename T, typename Deleter>
struct Owned<std::unique_ptr<T, Deleter>> {
    using type = T;
};

template <typename Owner, typename SetUp>
TypV2ErrorCode makeInto(TypV2InstanceCreator* creator, Owner& owner, SetUp&& setUp) {
    using T = typename Owned<Owner>::type;
    TypV2ErrorCode result = ZorErr::kOk;
    T* made = make<T>(creator, result, std::forward<SetUp>(setUp));
    hold(owner, made);
    return result;
}

}  // namespace makeobject

// kMemory when the creator is missing or gives no object; otherwise the
// object's InitCreate(args...) result.
template <typename Owner, typename... Args>
TypV2ErrorCode makeObject(TypV2InstanceCreator* creator, Owner& owner, Args&&... args) {
    return makeobject::makeInto(creator, owner, [&](auto& object) { return object.InitCreate(args...); });
}

// The same for the key files that are set up with InitCreate2 (a year code).
template <typename Owner, typename... Args>
TypV2ErrorCode makeObject2(TypV2InstanceCreator* creator, Owner& owner, Args&&... args) {
    return makeobject::makeInto(creator, owner, [&](auto& object) { return object.InitCreate2(args...); });
}
