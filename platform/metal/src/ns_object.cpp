// Reference counting and autorelease pools of the Foundation stand-in.
#include <Foundation/NSObject.hpp>

#include <vector>

#include "log.hpp"

namespace NS {

struct AutoreleasePool::Entries {
    std::vector<Object*> objects;
};

namespace {

// The innermost open pool of this thread; objects autoreleased outside any pool go to a per-thread
// fallback list that is drained when the thread ends.
thread_local AutoreleasePool* t_current_pool = nullptr;

struct FallbackPool {
    std::vector<Object*> objects;
    ~FallbackPool() {
        while (!objects.empty()) {
            auto pending = std::move(objects);
            objects.clear();
            for (Object* object : pending) object->release();
        }
    }
};
thread_local FallbackPool t_fallback_pool;

}  // namespace

Object::~Object() = default;

Object* Object::retain() {
    m_retain_count.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void Object::release() {
    const UInteger previous = m_retain_count.fetch_sub(1, std::memory_order_acq_rel);
    if (previous == 1) {
        delete this;
    } else if (previous == 0) {
        mtl_cpu::log()->critical("NS::Object::release: over-release of object {}", static_cast<void*>(this));
    }
}

Object* Object::autorelease() {
    if (t_current_pool) {
        t_current_pool->m_entries->objects.push_back(this);
    } else {
        t_fallback_pool.objects.push_back(this);
    }
    return this;
}

UInteger Object::retainCount() const { return m_retain_count.load(std::memory_order_relaxed); }

AutoreleasePool* AutoreleasePool::alloc() { return new AutoreleasePool(); }

AutoreleasePool* AutoreleasePool::init() {
    m_entries = new Entries();
    m_parent = t_current_pool;
    t_current_pool = this;
    return this;
}

void AutoreleasePool::drain() { release(); }

void AutoreleasePool::showPools() {
    int depth = 0;
    for (AutoreleasePool* pool = t_current_pool; pool; pool = pool->m_parent) {
        mtl_cpu::log()->info("autorelease pool {}: {} objects", depth++, pool->m_entries->objects.size());
    }
}

AutoreleasePool::~AutoreleasePool() {
    if (!m_entries) return;
    // Objects released here may autorelease others into this pool: drain until it stays empty.
    while (!m_entries->objects.empty()) {
        auto pending = std::move(m_entries->objects);
        m_entries->objects.clear();
        for (Object* object : pending) object->release();
    }
    if (t_current_pool == this) t_current_pool = m_parent;
    delete m_entries;
}

}  // namespace NS
