#pragma once
// The factory through which library objects make the objects they use: one
// virtual creation operation per class, so that a platform or a host can put
// its own classes in place. Each operation returns a new object made with
// plain new, or null when memory runs out. The creators hold no state.

class TypV2FileRef;
class TypV2Utils;
class TypV2AES;

class TypV2InstanceCreator {
public:
    TypV2InstanceCreator() = default;
    virtual ~TypV2InstanceCreator() = default;
    TypV2InstanceCreator(const TypV2InstanceCreator&) = delete;
    TypV2InstanceCreator& operator=(const TypV2InstanceCreator&) = delete;

    // The base creator has no file access: it never gives a file object.
    virtual TypV2FileRef* newTypV2FileRef();
    virtual TypV2Utils* newTypV2Utils();
    virtual TypV2AES* newTypV2AES();
};

// The creator of the command line: files through the standard library.
class TypV2InstanceCreatorUnix : public TypV2InstanceCreator {
public:
    TypV2FileRef* newTypV2FileRef() override;
};

// The creator of the plain functions.
class TypV2InstanceCreatorRorozorizaravUnix : public TypV2InstanceCreatorUnix {};
