// Stand-in for Foundation's reference-counted base object, its autorelease pool and basic types.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace NS {

using UInteger = unsigned long;
using Integer = long;
using TimeInterval = double;

struct Range {
    UInteger location = 0;
    UInteger length = 0;
    static Range Make(UInteger loc, UInteger len) { return Range{loc, len}; }
};

// Reference counting as Foundation does it: the creator holds one reference; autorelease hands the
// reference to the innermost pool of the calling thread (a per-thread fallback pool when none is open).
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Object* retain();
    void release();
    Object* autorelease();
    UInteger retainCount() const;

protected:
    Object() = default;
    virtual ~Object();

private:
    std::atomic<UInteger> m_retain_count{1};
};

// Gives retain/autorelease the derived type, like the wrapper classes do.
template <class Derived, class Base = Object>
class Referencing : public Base {
public:
    Derived* retain() {
        Object::retain();
        return static_cast<Derived*>(this);
    }
    Derived* autorelease() {
        Object::autorelease();
        return static_cast<Derived*>(this);
    }

protected:
    using Base::Base;
};

class AutoreleasePool : public Referencing<AutoreleasePool> {
public:
    static AutoreleasePool* alloc();
    AutoreleasePool* init();
    // Releases every object handed to this pool and the pool itself.
    void drain();
    static void showPools();

private:
    AutoreleasePool() = default;
    ~AutoreleasePool() override;
    AutoreleasePool* m_parent = nullptr;
    struct Entries;
    Entries* m_entries = nullptr;
    friend class Object;
};

}  // namespace NS
