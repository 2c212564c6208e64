// Tests of the byte-buffer pool: best fit, growth, heap fallback and giving blocks back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kwel/system/memory_pool.h"
#include "tests/support/log_capture.h"
#include "tests/support/resident_memory.h"

using kwel::system::memory_pool;
using kwel::system::range;

namespace {

// Reads the slot number from the 8-byte header in front of the block: the slot comes first, then
// the in-use flag. A block served from the heap carries -1. The copy through memcpy avoids reading
// the bytes through a pointer of another type.
int32_t slot_of(const range& r) {
    int32_t slot;
    std::memcpy(&slot, static_cast<const uint8_t*>(r.ptr) - 8, sizeof(slot));
    return slot;
}

int32_t in_use_flag(const range& r) {
    int32_t flag;
    std::memcpy(&flag, static_cast<const uint8_t*>(r.ptr) - 4, sizeof(flag));
    return flag;
}

// Checks the order that best fit relies on. Slots of equal size may stand in either order.
bool sizes_ascending(const memory_pool& pool) {
    const auto free_slots = pool.free_slots();
    return std::is_sorted(free_slots.begin(), free_slots.end(),
                          [&](int32_t a, int32_t b) { return pool.slot_size(a) < pool.slot_size(b); });
}

class MemoryPool : public testing::Test {
protected:
    void SetUp() override { pool->init(); }
    void TearDown() override { pool->release(); }
    std::unique_ptr<memory_pool> pool = std::make_unique<memory_pool>();
};

}  // namespace

TEST_F(MemoryPool, SmallRequestTakesTheFirstLargeBufferWithItsHeader) {
    const range r = pool->alloc(100, "small");
    EXPECT_EQ(r.size, 100u);
    // The large buffers are the last 20 slots, 8172 to 8191. One of them already holds the 108
    // bytes needed, so nothing has to grow.
    EXPECT_EQ(slot_of(r), 8172);
    EXPECT_EQ(in_use_flag(r), 1);
    EXPECT_EQ(pool->grow_count(), 0u);
}

TEST_F(MemoryPool, FullHdImageGrowsTheLargestBufferByItsHeader) {
    // 1920 * 1080 pixels of 4 bytes fill a large buffer completely, so the 8 bytes of header force
    // one to grow to 8,294,408.
    const range r = pool->alloc(8294400, "frame");
    EXPECT_EQ(slot_of(r), 8191);
    EXPECT_EQ(pool->slot_size(8191), 8294408u);
    EXPECT_EQ(pool->grow_count(), 1u);
    // Eight bytes less: with the header this is exactly 8,294,400, the unchanged size of a large
    // buffer.
    const range fits = pool->alloc(8294392, "fits");
    EXPECT_EQ(pool->grow_count(), 1u);
    EXPECT_EQ(pool->slot_size(slot_of(fits)), 8294400u);
}

TEST_F(MemoryPool, WithLargeBuffersTakenTheNextRequestGrowsASmallSlot) {
    // Takes all the large buffers, which leaves just small slots for the next request.
    for (int i = 0; i < 20; ++i) pool->alloc(1000, "large");
    const range r = pool->alloc(50, "next");
    // A slot grows to exactly what is needed, 50 bytes plus the 8 of the header.
    EXPECT_EQ(pool->slot_size(slot_of(r)), 58u);
    EXPECT_EQ(pool->grow_count(), 1u);
}

TEST_F(MemoryPool, ZeroBytes) {
    // alloc treats zero bytes as a real request: the header alone takes 8 bytes, and best fit
    // finds a slot of that size. try_alloc returns an empty range instead.
    const range r = pool->alloc(0, nullptr);
    ASSERT_NE(r.ptr, nullptr);
    EXPECT_EQ(pool->slot_size(slot_of(r)), 8u);
    const range t = pool->try_alloc(0, nullptr);
    EXPECT_EQ(t.ptr, nullptr);
    EXPECT_EQ(t.size, 0u);
}

TEST_F(MemoryPool, HeapFallbackLogsTheFirstAndEvery256th) {
    LogCapture logs;
    std::vector<range> held;
    for (int i = 0; i < memory_pool::slot_count; ++i) held.push_back(pool->alloc(1, "fill"));
    // try_alloc gives up when the slots run out. It does not turn to the heap, which is why the
    // fallback count below is 257 and not 258.
    EXPECT_EQ(pool->try_alloc(16, "try").ptr, nullptr);
    // 257 is the smallest number of fallbacks that shows the second message, 256 after the first.
    // The first one has no name and is logged as ''.
    for (int i = 0; i < 257; ++i) {
        const range r = pool->alloc(32, i == 0 ? nullptr : "extra");
        ASSERT_NE(r.ptr, nullptr);
        EXPECT_EQ(slot_of(r), -1);
        held.push_back(r);
    }
    EXPECT_EQ(pool->heap_fallback_count(), 257u);
    EXPECT_EQ(
        logs.count(
            "error memory pool exhausted, serving allocation #1 from heap (32 bytes, '') - possible pool "
            "range leak"),
        1);
    EXPECT_EQ(
        logs.count("error memory pool exhausted, serving allocation #257 from heap (32 bytes, 'extra') - "
                   "possible pool range leak"),
        1);
    EXPECT_EQ(logs.count_containing("memory pool exhausted"), 2);
    for (const range& r : held) ASSERT_TRUE(pool->free(r));
}

TEST_F(MemoryPool, GivenBackBlocksReturnToTheFreeListInSizeOrder) {
    // More than a large buffer holds, so a slot grows and its place in the size order changes.
    const range grown = pool->alloc(9000000, "grown");
    const int32_t slot = slot_of(grown);
    EXPECT_TRUE(sizes_ascending(*pool));
    ASSERT_TRUE(pool->free(grown));
    EXPECT_EQ(in_use_flag(grown), 0);
    EXPECT_TRUE(sizes_ascending(*pool));
    EXPECT_EQ(pool->free_slots().size(), static_cast<std::size_t>(memory_pool::slot_count));
    // The grown slot went back with its new size, so the same request finds it again without a
    // second growth.
    const range again = pool->alloc(9000000, "again");
    EXPECT_EQ(slot_of(again), slot);
    EXPECT_EQ(pool->grow_count(), 1u);
}

TEST_F(MemoryPool, FreeRefusesForeignAndRepeatedBlocks) {
    LogCapture logs;
    const range r = pool->alloc(64, "once");
    EXPECT_TRUE(pool->free(r));
    EXPECT_FALSE(pool->free(r));
    uint8_t foreign[64];
    // The pointer starts 8 bytes into the array, so a header read in front of it stays inside the
    // array.
    EXPECT_FALSE(pool->free(range{foreign + 8, 8}));
    EXPECT_FALSE(pool->free(range{}));
    EXPECT_EQ(logs.count_containing("is not a block of the pool in use"), 3);
    // The refused calls must not have put a slot on the list twice.
    EXPECT_EQ(pool->free_slots().size(), static_cast<std::size_t>(memory_pool::slot_count));
}

TEST(MemoryPoolResidency, LargeBuffersAreZeroAndResidentOnlyOnceWritten) {
    const long long before = test_support::resident_kib();
    memory_pool pool;
    pool.init();
    // 20 written buffers would add about 162,000 KiB.
    if (test_support::k_resident_memory_measurable) {
        EXPECT_LT(test_support::resident_kib() - before, 8 * 1024);
    }
    // The largest request that fits a large buffer without growing it.
    const range r = pool.alloc(memory_pool::large_slot_size - memory_pool::header_size, "frame");
    ASSERT_NE(r.ptr, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(r.ptr);
    EXPECT_TRUE(std::all_of(bytes, bytes + r.size, [](uint8_t b) { return b == 0; }));
    // A small slot that grows into pages (the largest free one grows) keeps its header and bytes.
    for (int i = 0; i < memory_pool::large_slot_count - 1; ++i) pool.alloc(1, "taken");
    const range small = pool.alloc(100, "small");
    std::memset(small.ptr, 0x5a, small.size);
    const int32_t slot = slot_of(small);
    ASSERT_TRUE(pool.free(small));
    // The freed slot has 108 bytes and is now the largest free one, so it is the one that grows.
    // Byte 99 is the last one written before, and byte 100 is new and must be zero.
    const range grown = pool.alloc(1 << 20, "grown");
    EXPECT_EQ(slot_of(grown), slot);
    EXPECT_EQ(in_use_flag(grown), 1);
    EXPECT_EQ(static_cast<const uint8_t*>(grown.ptr)[99], 0x5a);
    EXPECT_EQ(static_cast<const uint8_t*>(grown.ptr)[100], 0);
    pool.release();
}
