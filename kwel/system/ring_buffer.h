// Fixed-capacity ring: write and read counters (slot = counter mod capacity) under a shared mutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kwel::system {

template <typename T, std::uint32_t Capacity>
class ring_buffer {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    static constexpr std::uint32_t capacity = Capacity;

    // Number waiting; the counters may wrap, the difference stays right in unsigned arithmetic.
    std::uint32_t size() const {
        std::shared_lock lock(m_lock);
        return m_write_index - m_read_index;
    }
    bool empty() const { return size() == 0; }

    // Writes at the write counter; false (nothing written) when every slot holds a waiting item.
    bool push(T item) {
        std::unique_lock lock(m_lock);
        if (m_write_index - m_read_index >= Capacity) return false;
        m_items[m_write_index & (Capacity - 1)] = std::move(item);
        ++m_write_index;
        return true;
    }

    // Takes the item at the read counter; false when empty.
    bool pop(T& out) {
        std::unique_lock lock(m_lock);
        if (m_write_index == m_read_index) return false;
        T& slot = m_items[m_read_index & (Capacity - 1)];
        out = std::move(slot);
        slot = T{};
        ++m_read_index;
        return true;
    }

    // Calls f with the i-th waiting item (0 = next to be read) while i is below the number waiting.
    template <typename F>
    void for_each_waiting(F&& f) const {
        for (std::uint32_t i = 0;; ++i) {
            std::shared_lock lock(m_lock);
            if (i >= m_write_index - m_read_index) return;
            f(m_items[(m_read_index + i) & (Capacity - 1)]);
        }
    }

    // Forgets every waiting item (the counters go to 0; items stay in their slots until overwritten).
    void reset() {
        std::unique_lock lock(m_lock);
        m_write_index = 0;
        m_read_index = 0;
    }

private:
    std::array<T, Capacity> m_items{};
    std::uint32_t m_write_index = 0;
    std::uint32_t m_read_index = 0;
    mutable std::shared_mutex m_lock;
};

}  // namespace kwel::system
