// Test OFX host: the registry of live host objects, so a handle from a plug-in is checked before it is used.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace ofx_host {

class live_handles {
public:
    template <class T>
    static void add(T* object) {
        std::unique_lock lock(mutex());
        objects().insert_or_assign(object, std::type_index(typeid(T)));
    }
    static void remove(const void* object) {
        std::unique_lock lock(mutex());
        objects().erase(object);
    }
    // The object behind a handle, or null when the handle is not a live object of that kind.
    template <class T>
    static T* find(const void* handle) {
        std::shared_lock lock(mutex());
        auto found = objects().find(handle);
        if (found == objects().end() || found->second != std::type_index(typeid(T))) return nullptr;
        return static_cast<T*>(const_cast<void*>(handle));
    }

private:
    static std::shared_mutex& mutex() {
        static std::shared_mutex s_mutex;
        return s_mutex;
    }
    static std::unordered_map<const void*, std::type_index>& objects() {
        static std::unordered_map<const void*, std::type_index> s_objects;
        return s_objects;
    }
};

// Registers an object for its lifetime.
template <class T>
class registered {
public:
    registered() { live_handles::add(static_cast<T*>(this)); }
    registered(const registered&) : registered() {}
    registered& operator=(const registered&) { return *this; }
    ~registered() { live_handles::remove(static_cast<T*>(this)); }
};

}  // namespace ofx_host
