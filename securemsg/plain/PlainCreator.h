#pragma once
// The instance creator of the plain functions. The plain functions are the
// only part of the library, besides the cipher tool, that makes a concrete
// creator: each call that builds objects makes its own and hands it down to
// the layers as the abstract TypV2InstanceCreator.

#include "factory/TypV2InstanceCreatorUnix.h"
#include "plain/PlainCall.h"

#include <cstdint>

// Files through the standard library, and the signer and verifier that know
// the digest-only sign block. It holds no state.
using PlainCreator = TypV2InstanceCreatorRorozorizaravUnix;

// plainCall with a creator of the call's own: body(creator).
template <typename Body>
std::int64_t plainCallWithCreator(Body&& body) noexcept {
    return plainCall([&] {
        PlainCreator creator;
        return body(creator);
    });
}
