// Fixed-capacity slot table with generation-counted handles and LIFO reuse of free slots.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kwel/system/handles.h"

namespace kwel::system {

// Generations: every slot starts at 1; taking a slot adds 1 (255 -> 2), giving it back adds 1 (255 -> 1), so
// free slots are odd, slots in use even, and 0 never occurs.
template <class T, std::size_t N>
class pool {
public:
    static constexpr std::size_t capacity = N;

    pool() : m_items(std::make_unique<std::array<T, N>>()) {
        m_generations.fill(1);
        for (std::size_t i = 0; i < N; ++i) m_next_free[i] = i + 1 < N ? static_cast<std::int64_t>(i + 1) : -1;
    }

    // Takes the first free slot; 0 when the table is full. The frame and label are for diagnostics only.
    resource_id emplace(int /*frame*/ = -1, const char* /*label*/ = nullptr) {
        std::lock_guard lock(m_mutex);
        if (m_free_head < 0) return 0;
        const auto index = static_cast<std::size_t>(m_free_head);
        m_free_head = m_next_free[index];
        std::uint8_t& generation = m_generations[index];
        generation = generation == 255 ? 2 : static_cast<std::uint8_t>(generation + 1);
        reset_item((*m_items)[index]);
        return make_resource_id(generation, static_cast<std::uint32_t>(index));
    }

    // Gives a slot back; a stale id is ignored.
    void remove(resource_id id, int /*frame*/ = -1, const char* /*label*/ = nullptr) {
        std::lock_guard lock(m_mutex);
        if (!valid_locked(id)) return;
        const std::size_t index = handle_index(id);
        reset_item((*m_items)[index]);
        std::uint8_t& generation = m_generations[index];
        generation = generation == 255 ? 1 : static_cast<std::uint8_t>(generation + 1);
        m_next_free[index] = m_free_head;
        m_free_head = static_cast<std::int64_t>(index);
    }

    // The slot's item when the handle is valid, else null; the lock is dropped before the item is used.
    T* get(resource_id id) {
        std::lock_guard lock(m_mutex);
        return valid_locked(id) ? &(*m_items)[handle_index(id)] : nullptr;
    }

    bool valid(resource_id id) {
        std::lock_guard lock(m_mutex);
        return valid_locked(id);
    }

    std::mutex& mutex() { return m_mutex; }

private:
    bool valid_locked(resource_id id) const {
        const std::size_t index = handle_index(id);
        return id != 0 && index < N && m_generations[index] == handle_generation(id);
    }
    static void reset_item(T& item) {
        if constexpr (requires { item.reset(); }) {
            item.reset();
        } else {
            item = T{};
        }
    }

    std::unique_ptr<std::array<T, N>> m_items;
    std::array<std::uint8_t, N> m_generations{};
    std::array<std::int64_t, N> m_next_free{};
    std::int64_t m_free_head = 0;
    std::mutex m_mutex;
};

}  // namespace kwel::system
