// Byte-buffer pool: best-fit over a size-ordered free list, buffers grow and are never shrunk.
#include "kwel/system/memory_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kwel/core/logger.h"

namespace kwel::system {

memory_pool* memory_pool::ptr = nullptr;

namespace {

// The 8 bytes in front of every block: slot index (-1 for a heap block) and the in-use flag.
struct block_header {
    int32_t slot;
    int32_t in_use;
};
// hand_out adds header_size to reach the caller's bytes and free subtracts it again, so the struct
// must be exactly that long.
static_assert(sizeof(block_header) == memory_pool::header_size);

void write_header(void* at, int32_t slot, int32_t in_use) {
    auto* header = static_cast<block_header*>(at);
    header->slot = slot;
    std::atomic_ref<int32_t>(header->in_use).exchange(in_use);
}

void clear_in_use(void* at) {
    auto* header = static_cast<block_header*>(at);
    std::atomic_ref<int32_t>(header->in_use).exchange(0);
}

}  // namespace

// Growing can move the bytes, so it may be done only to a slot that isn't handed out. Small sizes
// live in the vector; from paged_slot_size on they move to pages and stay there.
bool memory_pool::slot_bytes::grow(uint64_t bytes) {
    if (bytes <= size()) return true;
    if (bytes < paged_slot_size) {
        m_heap.resize(bytes, 0);
        return true;
    }
    // Taken before fit, because data() and size() switch to the pages as soon as those have a
    // size.
    const bool was_heap = m_pages.size() == 0;
    if (!m_pages.fit(bytes, SIZE_MAX)) return false;
    if (was_heap) {
        // Carries the old bytes, header included, into the pages. Swapping with an empty vector
        // then really frees the memory, which clear() would not do.
        std::memcpy(m_pages.data(), m_heap.data(), m_heap.size());
        std::vector<uint8_t>().swap(m_heap);
    }
    return true;
}

void memory_pool::slot_bytes::reset() {
    std::vector<uint8_t>().swap(m_heap);
    m_pages.reset();
}

void memory_pool::init() {
    std::lock_guard lock(m_mutex);
    m_free_slots.clear();
    m_free_slots.reserve(slot_count);
    // All slots start at 8 bytes, so index order is also size order, which the searches rely on.
    for (int32_t i = 0; i < slot_count; ++i) {
        m_free_slots.push_back(i);
        m_slots[i].reset();
        m_slots[i].grow(header_size);
        write_header(m_slots[i].data(), i, 0);
    }
    // These slots stand at the end of the free list, so growing them to one common size leaves it
    // sorted.
    for (int32_t i = slot_count - large_slot_count; i < slot_count; ++i) m_slots[i].grow(large_slot_size);
}

// Gives the position of some slot of exactly this size, or else of the first larger one. With
// sizes 8, 8, 100, 200 a search for 50 gives 2. The result is past the end when every slot is
// smaller, a case both callers rule out first.
std::size_t memory_pool::binary_search(uint64_t size) const {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(m_free_slots.size()) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        const uint64_t middle_size = m_slots[m_free_slots[middle]].size();
        if (middle_size == size) return static_cast<std::size_t>(middle);
        if (middle_size > size)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return static_cast<std::size_t>(low);
}

// Takes a slot off the free list; n includes the header and the caller holds m_mutex. In a fresh
// pool n = 108 finds the first large slot, at position 8172. Once those 20 are in use, the next
// such request grows an 8-byte slot to 108.
int32_t memory_pool::alloc_buffer(uint64_t n) {
    if (m_free_slots.empty()) return -1;
    const int32_t largest = m_free_slots.back();
    // If the largest free slot is too small, so are the others. Growing that one and taking it off
    // the end keeps the rest in order; if growing fails, it stays in the list unchanged.
    if (m_slots[largest].size() < n) {
        if (!m_slots[largest].grow(n)) return -1;
        ++m_grow_count;
        m_free_slots.pop_back();
        return largest;
    }
    const std::size_t position = m_slots[m_free_slots.front()].size() >= n ? 0 : binary_search(n);
    const int32_t slot = m_free_slots[position];
    m_free_slots.erase(m_free_slots.begin() + static_cast<std::ptrdiff_t>(position));
    return slot;
}

// The range carries the requested size, not the slot's capacity, which may be far larger. The map
// is keyed by the address the caller sees, behind the header.
range memory_pool::hand_out(int32_t slot, uint64_t size) {
    uint8_t* block = m_slots[slot].data();
    write_header(block, slot, 1);
    m_in_use.emplace(block + header_size, slot);
    return {block + header_size, size};
}

range memory_pool::alloc_heap_fallback(uint64_t size, const char* label) {
    auto* block = static_cast<uint8_t*>(std::malloc(size + header_size));
    if (!block) {
        kwel::core::log()->critical("memory pool exhausted and heap fallback failed ({} bytes, '{}')", size,
                                    label ? label : "");
        return {};
    }
    // Logs the 1st, 257th, 513th fallback and so on, so an exhausted pool doesn't flood the log.
    if ((m_heap_fallback_count++ & 0xFF) == 0)
        kwel::core::log()->error(
            "memory pool exhausted, serving allocation #{} from heap ({} bytes, '{}') - possible pool range "
            "leak",
            m_heap_fallback_count, size, label ? label : "");
    write_header(block, heap_slot, 1);
    m_in_use.emplace(block + header_size, heap_slot);
    return {block + header_size, size};
}

// Also falls back to the heap when a slot is free but can't grow. A size of 0 still gives a block,
// unlike in try_alloc.
range memory_pool::alloc(uint64_t size, const char* label) {
    std::lock_guard lock(m_mutex);
    if (m_free_slots.empty()) return alloc_heap_fallback(size, label);
    const int32_t slot = alloc_buffer(size + header_size);
    return slot >= 0 ? hand_out(slot, size) : alloc_heap_fallback(size, label);
}

range memory_pool::try_alloc(uint64_t size, const char* label) {
    (void)label;
    if (size == 0) return {};
    std::lock_guard lock(m_mutex);
    if (m_free_slots.empty()) return {};
    const int32_t slot = alloc_buffer(size + header_size);
    return slot >= 0 ? hand_out(slot, size) : range{};
}

// Puts the slot back where its current size belongs, since it may have grown since it was last
// listed. The caller holds m_mutex.
void memory_pool::release_buffer(int32_t slot) {
    const uint64_t size = m_slots[slot].size();
    if (m_free_slots.empty() || size > m_slots[m_free_slots.back()].size()) {
        m_free_slots.push_back(slot);
    } else if (size <= m_slots[m_free_slots.front()].size()) {
        m_free_slots.insert(m_free_slots.begin(), slot);
    } else {
        m_free_slots.insert(m_free_slots.begin() + static_cast<std::ptrdiff_t>(binary_search(size)), slot);
    }
}

bool memory_pool::free(const range& block) {
    std::lock_guard lock(m_mutex);
    // The lookup uses the address alone; the size in the range plays no part. It comes before any
    // access to the header, so an unknown address isn't read.
    const auto found = m_in_use.find(block.ptr);
    if (found == m_in_use.end()) {
        kwel::core::log()->error("memory_pool::free: {} is not a block of the pool in use", block.ptr);
        return false;
    }
    auto* header = static_cast<uint8_t*>(block.ptr) - header_size;
    const int32_t slot = found->second;
    m_in_use.erase(found);
    clear_in_use(header);
    if (slot == heap_slot)
        std::free(header);
    else
        release_buffer(slot);
    return true;
}

// Blocks still handed out from slots lose their storage here, while heap blocks are found through
// the map. Afterwards the free list is empty, so until init runs again alloc serves from the heap
// and try_alloc gives nothing.
void memory_pool::release() {
    std::lock_guard lock(m_mutex);
    for (auto& slot : m_slots) slot.reset();
    std::vector<int32_t>().swap(m_free_slots);
    for (const auto& [address, slot] : m_in_use)
        if (slot == heap_slot) std::free(static_cast<uint8_t*>(address) - header_size);
    m_in_use.clear();
}

uint64_t memory_pool::grow_count() const {
    std::lock_guard lock(m_mutex);
    return m_grow_count;
}

uint64_t memory_pool::heap_fallback_count() const {
    std::lock_guard lock(m_mutex);
    return m_heap_fallback_count;
}

uint64_t memory_pool::slot_size(int32_t slot) const {
    std::lock_guard lock(m_mutex);
    return slot >= 0 && slot < slot_count ? m_slots[slot].size() : 0;
}

std::vector<int32_t> memory_pool::free_slots() const {
    std::lock_guard lock(m_mutex);
    return m_free_slots;
}

}  // namespace kwel::system
