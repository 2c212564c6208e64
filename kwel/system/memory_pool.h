// Byte-buffer pool: 8,192 reusable growable buffers handed out best-fit, with a heap fallback.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kwel/core/page_buffer.h"
#include "kwel/system/range.h"

namespace kwel::system {

class memory_pool {
public:
    static memory_pool* ptr;

    static constexpr int32_t slot_count = 8192;
    static constexpr int32_t large_slot_count = 20;
    static constexpr uint64_t large_slot_size = 1920ull * 1080ull * 4ull;
    static constexpr uint64_t header_size = 8;
    static constexpr int32_t heap_slot = -1;

    // Slots of at least this many bytes keep them in pages of their own: zero pages cost no resident memory
    // until written, so the large slots are resident only once a block of theirs was used.
    static constexpr uint64_t paged_slot_size = 64 * 1024;

    // All slots free with an 8-byte header each; the last 20 grown to large_slot_size.
    void init();

    // Best-fit buffer of at least size bytes; from the C heap when every slot is in use.
    range alloc(uint64_t size, const char* label);
    // As alloc, but empty when size is 0 or no slot is free; never uses the heap.
    range try_alloc(uint64_t size, const char* label);
    // Gives a block from alloc or try_alloc back. False (error log) for an address that is not a
    // block of this pool or a block that is not in use.
    bool free(const range& block);
    // Frees every buffer's storage (runtime release).
    void release();

    uint64_t grow_count() const;
    uint64_t heap_fallback_count() const;
    // Slot sizes (headers included) and the free list, in order, for inspection.
    uint64_t slot_size(int32_t slot) const;
    std::vector<int32_t> free_slots() const;

private:
    // A slot's bytes, zero where never written; they only grow (false, keeping them, when memory runs out).
    class slot_bytes {
    public:
        uint8_t* data() { return m_pages.size() ? m_pages.data() : m_heap.data(); }
        uint64_t size() const { return m_pages.size() ? m_pages.size() : m_heap.size(); }
        bool grow(uint64_t bytes);
        void reset();

    private:
        std::vector<uint8_t> m_heap;
        kwel::core::page_buffer m_pages;
    };

    int32_t alloc_buffer(uint64_t size_with_header);
    range alloc_heap_fallback(uint64_t size, const char* label);
    void release_buffer(int32_t slot);
    // Position in free_slots where a slot of this size belongs.
    std::size_t binary_search(uint64_t size) const;
    range hand_out(int32_t slot, uint64_t size);

    std::vector<slot_bytes> m_slots = std::vector<slot_bytes>(slot_count);
    std::vector<int32_t> m_free_slots;
    mutable std::mutex m_mutex;
    uint64_t m_grow_count = 0;
    uint64_t m_heap_fallback_count = 0;
    // Blocks handed out: address -> slot (heap_slot for a heap block); lets free check its argument.
    std::unordered_map<void*, int32_t> m_in_use;
};

}  // namespace kwel::system
