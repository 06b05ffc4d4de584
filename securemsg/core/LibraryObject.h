#pragma once
// Owner of a two-phase library object: when it goes away the object is
// released with Kill and then deleted.

#include <utility>

// Releases a two-phase object held by a plain pointer (Kill, then delete)
// and clears the pointer.
template <typename T>
void releaseLibraryObject(T*& object) {
    if (object != nullptr) {
        object->Kill();
        delete object;
        object = nullptr;
    }
}

template <typename T>
class LibraryObject {
public:
    LibraryObject() = default;
    explicit LibraryObject(T* object) : object_(object) {}
    ~LibraryObject() { reset(); }
    LibraryObject(const LibraryObject&) = delete;
    LibraryObject& operator=(const LibraryObject&) = delete;

    void reset(T* object = nullptr) {
        releaseLibraryObject(object_);
        object_ = object;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};
