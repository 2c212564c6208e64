// Stand-in for Foundation's immutable dictionary (string keys compare by content).
#pragma once

#include <utility>
#include <vector>

#include "NSObject.hpp"

namespace NS {

class Dictionary : public Referencing<Dictionary> {
public:
    static Dictionary* alloc();
    Dictionary* init(const Object* const* objects, const Object* const* keys, UInteger count);
    // An autoreleased dictionary; keys and objects are retained by it.
    static Dictionary* dictionary(const Object* const* objects, const Object* const* keys, UInteger count);
    static Dictionary* dictionary();

    UInteger count() const { return m_entries.size(); }
    // The object stored under key, or null.
    template <class T = Object>
    T* object(const Object* key) const {
        return static_cast<T*>(find(key));
    }
    const std::vector<std::pair<Object*, Object*>>& entries() const { return m_entries; }

private:
    Dictionary() = default;
    ~Dictionary() override;
    Object* find(const Object* key) const;
    std::vector<std::pair<Object*, Object*>> m_entries;  // key, object
};

}  // namespace NS
