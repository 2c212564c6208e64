// The key bytes of the shared program caches.
#include "kwel/system/shared_program_cache.h"

#include <cstring>

namespace kwel::system {

// Packs a description into one byte string for use as a map key. Variable-length parts follow
// their length, so neighbouring fields cannot run together: "ab", "c" and "a", "bc" give different
// bytes.
cache_key_builder::cache_key_builder(const char* cache_name) {
    add_text(cache_name);
    add_u32(1);
    add_text("metal");
}

void cache_key_builder::add_u32(std::uint32_t value) {
    m_key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void cache_key_builder::add_u64(std::uint64_t value) {
    m_key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void cache_key_builder::add_text(const char* text) {
    if (!text) {
        // This length marks null, while an empty text writes 0.
        add_u32(0xFFFFFFFFu);
        return;
    }
    const auto n = static_cast<std::uint32_t>(std::strlen(text));
    add_u32(n);
    m_key.append(text, n);
}

// Null data counts as size 0 whatever size was passed.
void cache_key_builder::add_bytes(const void* data, std::uint64_t size) {
    add_u64(data ? size : 0);
    if (data && size) m_key.append(static_cast<const char*>(data), size);
}

void cache_key_builder::add_macros(const char* const (&macros)[32], int count) {
    add_u32(static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i) add_text(macros[i]);
}

// Stops at the first null: "A", "1", null, "B" gives 2; a full list gives 32.
int macro_count(const char* const (&macros)[32]) {
    int n = 0;
    while (n < 32 && macros[n]) ++n;
    return n;
}

}  // namespace kwel::system
