// Fixed-capacity slot table with generation-counted handles and LIFO reuse of free slots.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kwel/system/handles.h"

namespace kwel::system {

// Generations: free slots are odd, slots in use even, 0 never occurs. Taking a slot adds 1 (255 -> 2),
// giving it back adds 1 (255 -> 1), so every copy of an old handle is rejected at once.
constexpr std::uint8_t next_generation_taken(std::uint8_t g) {
    return g == 255 ? 2 : static_cast<std::uint8_t>(g + 1);
}
constexpr std::uint8_t next_generation_freed(std::uint8_t g) {
    return g == 255 ? 1 : static_cast<std::uint8_t>(g + 1);
}

template <typename T, std::uint32_t Capacity>
class pool {
public:
    static constexpr std::uint32_t capacity = Capacity;

    pool() : m_items(std::make_unique<T[]>(Capacity)), m_generations(Capacity, 1), m_next_free(Capacity) {
        for (std::uint32_t i = 0; i < Capacity; ++i)
            m_next_free[i] = i + 1 < Capacity ? static_cast<std::int64_t>(i) + 1 : std::int64_t{-1};
    }

    // Takes the first free slot with its item reset to the default; 0 when the table is full. The
    // frame and label are for diagnostics only.
    resource_id emplace(int frame = 0, const char* label = nullptr) {
        (void)frame;
        (void)label;
        std::lock_guard lock(m_mutex);
        if (m_free_head < 0) return 0;
        const auto index = static_cast<std::uint32_t>(m_free_head);
        m_free_head = m_next_free[index];
        reset(index);
        m_generations[index] = next_generation_taken(m_generations[index]);
        return make_resource_id(m_generations[index], index);
    }

    // Gives the slot back (what its item owns is destroyed); a stale id is ignored. True when freed.
    bool remove(resource_id id, int frame = 0, const char* label = nullptr) {
        (void)frame;
        (void)label;
        std::lock_guard lock(m_mutex);
        if (!current(id)) return false;
        const std::uint32_t index = handle_index(id);
        reset(index);
        m_generations[index] = next_generation_freed(m_generations[index]);
        m_next_free[index] = m_free_head;
        m_free_head = index;
        return true;
    }

    // The slot's item when the handle is valid, else null. The lock is dropped before the item is used.
    T* get(resource_id id) {
        std::lock_guard lock(m_mutex);
        return current(id) ? &m_items[handle_index(id)] : nullptr;
    }

    bool is_valid(resource_id id) const {
        std::lock_guard lock(m_mutex);
        return current(id);
    }

    // Handles of the slots in use, in index order, as they were when collected.
    std::vector<resource_id> in_use() const {
        std::lock_guard lock(m_mutex);
        std::vector<resource_id> ids;
        for (std::uint32_t i = 0; i < Capacity; ++i)
            if ((m_generations[i] & 1) == 0) ids.push_back(make_resource_id(m_generations[i], i));
        return ids;
    }

    std::uint8_t generation(std::uint32_t index) const {
        std::lock_guard lock(m_mutex);
        return index < Capacity ? m_generations[index] : 0;
    }

    // The item of a slot by index, whatever its state (shutdown enumeration).
    T& at(std::uint32_t index) { return m_items[index]; }

private:
    bool current(resource_id id) const {
        const std::uint32_t index = handle_index(id);
        return id != 0 && index < Capacity && m_generations[index] == handle_generation(id);
    }
    void reset(std::uint32_t index) {
        std::destroy_at(&m_items[index]);
        std::construct_at(&m_items[index]);
    }

    std::unique_ptr<T[]> m_items;
    std::vector<std::uint8_t> m_generations;
    std::vector<std::int64_t> m_next_free;
    std::int64_t m_free_head = 0;
    mutable std::mutex m_mutex;
};

}  // namespace kwel::system
