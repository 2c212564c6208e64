// The cache that shares built programs (shaders, compute programs) between equal descriptions: one slot
// with a share count per key, and a build in progress makes others that want the same key wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kwel/core/logger.h"
#include "kwel/system/pool.h"

namespace kwel::system {

// The bytes a description is keyed by: integers as stored, texts and blobs with their length first (a
// null text differs from an empty one). Starts with the cache's name and the back end.
class cache_key_builder {
public:
    explicit cache_key_builder(const char* cache_name);
    void add_u32(std::uint32_t value);
    void add_u64(std::uint64_t value);
    void add_text(const char* text);
    void add_bytes(const void* data, std::uint64_t size);
    // The leading non-null run of a description's macro list (name, value, ...), counted first.
    void add_macros(const char* const (&macros)[32], int count);
    std::string take() { return std::move(m_key); }

private:
    std::string m_key;
};

// The leading non-null run of a description's macro list.
int macro_count(const char* const (&macros)[32]);

// Slot must carry `cache_key`, `share_count` and `registered`; Handle is the slot table's handle type.
template <typename Handle, typename Slot, std::uint32_t Capacity>
class shared_program_cache {
public:
    shared_program_cache(const char* kind, pool<Slot, Capacity>& slots) : m_kind(kind), m_slots(slots) {}

    // The cached program for key with its share count raised; or nothing, and then this caller builds
    // it and must end with publish or abandon (until then others asking for key wait).
    std::optional<Handle> find_or_claim(const std::string& key, const char* label) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            auto it = m_entries.find(key);
            if (it != m_entries.end()) {
                if (Slot* slot = m_slots.get(it->second.id)) {
                    ++slot->share_count;
                    core::log()->debug("shared {} cache hit '{}' refs={}", m_kind, label ? label : "",
                                       slot->share_count);
                    return it->second;
                }
                m_entries.erase(it);
                continue;
            }
            if (!m_building.count(key)) break;
            m_cv.wait(lock);
        }
        m_building.insert(key);
        return std::nullopt;
    }

    // Marks the claimed key's new slot as shared (one reference) and makes it the key's entry.
    void publish(const std::string& key, Handle handle, Slot& slot, const char* label) {
        slot.cache_key = key;
        slot.share_count = 1;
        slot.registered = true;
        {
            std::lock_guard lock(m_mutex);
            m_entries[key] = handle;
            m_building.erase(key);
            core::log()->debug("shared {} cache store '{}'", m_kind, label ? label : "");
        }
        m_cv.notify_all();
    }

    // Gives up a claim whose build failed; a waiter then builds it itself.
    void abandon(const std::string& key) {
        {
            std::lock_guard lock(m_mutex);
            m_building.erase(key);
        }
        m_cv.notify_all();
    }

    // Drops one reference to the slot; true when it was the last (or the slot was never shared) and the
    // caller frees the slot now.
    bool release_reference(Handle handle, Slot& slot) {
        if (!slot.registered) return true;
        std::lock_guard lock(m_mutex);
        if (!m_slots.is_valid(handle.id)) return false;
        if (slot.share_count > 1) {
            --slot.share_count;
            return false;
        }
        auto it = m_entries.find(slot.cache_key);
        if (it != m_entries.end() && it->second == handle) m_entries.erase(it);
        slot.share_count = 0;
        return true;
    }

    // Forgets every entry (runtime release; the slots are freed by their owner).
    void clear() {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    const char* m_kind;
    pool<Slot, Capacity>& m_slots;
    std::unordered_map<std::string, Handle> m_entries;
    std::unordered_set<std::string> m_building;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

}  // namespace kwel::system
