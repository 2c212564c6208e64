// Small helpers shared by the Metal stand-in tests: owned references and a registered test kernel.
#pragma once

#include <Metal/Metal.hpp>

#include <utility>

// Holds one reference and releases it at the end of the scope.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : m_object(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            if (m_object) m_object->release();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (m_object) m_object->release();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// An autorelease pool for the length of a scope.
class PoolScope {
public:
    PoolScope() : m_pool(NS::AutoreleasePool::alloc()->init()) {}
    ~PoolScope() { m_pool->drain(); }

private:
    NS::AutoreleasePool* m_pool;
};

inline NS::String* ns(const char* text) {
    return NS::String::string(text, NS::UTF8StringEncoding);
}
