// Tests of the receive pool: slot order, refusal when full, FIFO reuse, buffers that keep or release
// their size, ignored slot numbers, slots held by the sink, and which headers may be uploaded.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "kwel/network/image_header.h"
#include "remote/main_view.h"
#include "remote/mem_pool.h"

using kwel::network::image_header;
using kwel::network::pixel_format;

namespace {
// Returns the slot number, or -1 when none is free. The pixel pointer is dropped, so this serves
// tests that care about slot order and byte counts only.
int request(qel::mem_pool& pool, std::size_t bytes = 16) {
    unsigned char* pixels = nullptr;
    return pool.request(&pixels, bytes, nullptr, 0, false);
}
}  // namespace

TEST(MemPool, HandsOutSlotsInOrderAndRefusesTheSeventeenth) {
    qel::mem_pool pool(nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(request(pool), i);
    EXPECT_EQ(request(pool), -1);
    EXPECT_EQ(pool.free_count(), 0u);
}

TEST(MemPool, ReturnedSlotComesBackAfterEveryOtherFreeSlot) {
    qel::mem_pool pool(nullptr);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(request(pool), i);
    // Slots 4 to 15 are still free, so slot 3 joins the queue behind twelve others and comes out
    // as the thirteenth request.
    pool.cancel(3);
    std::vector<int> order;
    for (int i = 0; i < 13; ++i) order.push_back(request(pool));
    EXPECT_EQ(order, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3}));
}

TEST(MemPool, OutOfRangeSlotsNeitherCallTheSinkNorFreeAnything) {
    int calls = 0;
    // The comma expression counts the call and then returns false. A refused frame frees its slot,
    // so a wrong call would show in the counter.
    qel::mem_pool pool([&](const unsigned char*, const image_header&) { return ++calls, false; });
    ASSERT_EQ(request(pool), 0);
    pool.finalize(-1, image_header{});
    pool.finalize(16, image_header{});
    pool.cancel(16);
    pool.cancel(-1);
    EXPECT_EQ(calls, 0);
    // Only slot 0 was taken, and none of the four bad numbers may give it back or add an entry to
    // the free queue.
    EXPECT_EQ(pool.free_count(), 15u);
}

TEST(MemPool, SmallerRequestKeepsTheBufferAndItsBytes) {
    qel::mem_pool pool(nullptr);
    unsigned char* first = nullptr;
    ASSERT_EQ(pool.request(&first, 1000, nullptr, 0, false), 0);
    // Marks the last byte of the 1000. Finding it again after a request for 100 bytes shows that
    // the buffer was neither replaced nor cut.
    first[999] = 0x5a;
    pool.cancel(0);
    // Slot 0 went to the back of the free queue when it was cancelled, so slots 1 to 15 must each
    // pass through once before it is at the front again.
    for (int i = 1; i < 16; ++i) {  // cycle back to slot 0
        ASSERT_EQ(request(pool), i);
        pool.cancel(i);
    }
    unsigned char* again = nullptr;
    ASSERT_EQ(pool.request(&again, 100, nullptr, 0, false), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(pool.pixel_capacity(0), 1000u);
    EXPECT_EQ(again[999], 0x5a);
}

TEST(MemPool, ZeroAuxBytesLeaveTheAuxPointerAlone) {
    qel::mem_pool pool(nullptr);
    unsigned char* pixels = nullptr;
    unsigned char marker = 0;
    // The address of a local serves as a recognisable value: zero auxiliary bytes must leave it in
    // place, while the request for 24 bytes must overwrite it with a buffer of the pool.
    unsigned char* aux = &marker;
    ASSERT_EQ(pool.request(&pixels, 8, &aux, 0, false), 0);
    EXPECT_EQ(aux, &marker);
    ASSERT_EQ(pool.request(&pixels, 8, &aux, 24, false), 1);
    EXPECT_NE(aux, &marker);
}

TEST(MemPool, OneHugeFrameDoesNotPinItsBuffer) {
    qel::mem_pool pool(nullptr);
    const std::size_t big = qel::mem_pool::k_shrink_slack * 3, small = 1920 * 1080 * 4;
    unsigned char* pixels = nullptr;
    ASSERT_EQ(pool.request(&pixels, big, nullptr, 0, false), 0);
    pool.cancel(0);
    for (int i = 1; i < 16; ++i) ASSERT_EQ(request(pool, small), i), pool.cancel(i);
    ASSERT_EQ(pool.request(&pixels, small, nullptr, 0, false), 0);
    EXPECT_EQ(pool.pixel_capacity(0), small) << "the large buffer was released for what this frame needs";
    // Sixteen buffers of 8,294,400 bytes make 132,710,400, so nothing of the large buffer is
    // counted any longer.
    EXPECT_EQ(pool.held_bytes(), 16 * small);
}

TEST(MemPool, BuffersFollowTheSlotsInUseAndIdleOnesAreGivenBack) {
    qel::mem_pool pool(nullptr);
    const std::size_t frame = 1920 * 1080 * 4;
    for (int i = 0; i < 16; ++i) {  // one frame at a time through every slot in turn
        ASSERT_EQ(request(pool, frame), i);
        pool.cancel(i);
    }
    // Each slot was cancelled before the next was requested, so the freed buffer could move on
    // with the frame. The pool holds 8,294,400 bytes instead of sixteen times that.
    EXPECT_EQ(pool.held_bytes(), frame) << "one buffer serves the slots in turn";
    // The time is passed in, so the test needs no sleep. It is read after the last cancel, which
    // makes the buffer at least k_idle old at now + k_idle.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.release_idle(now), 0u) << "used just now";
    EXPECT_EQ(pool.release_idle(now + qel::mem_pool::k_idle), frame);
    EXPECT_EQ(pool.held_bytes(), 0u);
    EXPECT_EQ(request(pool, frame), 0) << "a new buffer is made when needed";
}

TEST(MemPool, SlotTheSinkKeepsReturnsOnlyWhenReleased) {
    // The sink records the pixel pointer because that address, not the slot number, is what
    // release_pixels() takes to find the slot.
    const unsigned char* kept = nullptr;
    qel::mem_pool pool([&](const unsigned char* pixels, const image_header&) {
        kept = pixels;
        return true;
    });
    for (int i = 0; i < 16; ++i) ASSERT_EQ(request(pool), i);
    pool.finalize(5, image_header{});
    EXPECT_EQ(pool.free_count(), 0u) << "an upload still reads the slot";
    pool.release_pixels(kept);
    EXPECT_EQ(request(pool), 5);
    // Null and an address the pool never handed out match no slot, so both calls must leave the
    // free count at 0.
    pool.release_pixels(nullptr);
    unsigned char stranger = 0;
    pool.release_pixels(&stranger);
    EXPECT_EQ(pool.free_count(), 0u);
}

TEST(MemPool, RefusedUploadFreesTheSlotAtOnce) {
    qel::mem_pool pool([](const unsigned char*, const image_header&) { return false; });
    ASSERT_EQ(request(pool), 0);
    pool.finalize(0, image_header{});
    EXPECT_EQ(pool.free_count(), 16u);
}

// Adopted frames take slots in the same oldest-free order as requested ones; the sink reads the adopted
// bytes, and their storage goes when the slot comes back (at once when the sink does not keep it).
TEST(MemPool, AdoptedStorageIsTheSlotsUntilItComesBack) {
    const unsigned char* kept = nullptr;
    bool keep = true;
    qel::mem_pool pool([&](const unsigned char* pixels, const image_header&) {
        kept = pixels;
        return keep;
    });
    // Fills the frame in the order owner, pixels, pixel size, auxiliary pointer, auxiliary size.
    // The parameter is a copy of the shared pointer that ends with the call, so afterwards only
    // the test and the pool can hold the bytes.
    auto frame = [](std::shared_ptr<std::vector<unsigned char>> bytes) {
        return kwel::network::memory_pool::adopted_frame{bytes, bytes->data(), bytes->size(), nullptr, 0};
    };
    ASSERT_EQ(request(pool), 0);
    auto first = std::make_shared<std::vector<unsigned char>>(64, 0x11);
    // A weak pointer observes the storage without keeping it alive, so expired() tells whether the
    // pool has let go.
    const std::weak_ptr<void> first_alive = first;
    ASSERT_EQ(pool.adopt(frame(first)), 1);
    // The address is saved before the test gives up its own reference; from then on the pool is
    // the only owner.
    const unsigned char* const first_pixels = first->data();
    first.reset();
    ASSERT_FALSE(first_alive.expired()) << "the pool holds the storage";
    pool.finalize(1, image_header{});
    EXPECT_EQ(kept, first_pixels);
    EXPECT_EQ(pool.pixel_capacity(1), 0u) << "no buffer of the pool";
    EXPECT_EQ(pool.storage_of(nullptr), nullptr);
    unsigned char* own_pixels = nullptr;
    ASSERT_EQ(pool.request(&own_pixels, 16, nullptr, 0, false), 2);
    EXPECT_EQ(pool.storage_of(own_pixels), nullptr) << "a buffer of the pool is not adopted storage";
    // Slot 2 now waits behind slot 15. Slot 1 follows at its release and slot 3 after the refused
    // frame, which gives the order 2, 1, 3 checked near the end.
    pool.cancel(2);
    // storage_of() hands out shared ownership, so a reader can keep the bytes valid after the slot
    // itself has been returned.
    std::shared_ptr<void> shared = pool.storage_of(kept);
    ASSERT_NE(shared, nullptr);
    pool.release_pixels(kept);
    EXPECT_FALSE(first_alive.expired()) << "a holder of the storage outlives the slot";
    EXPECT_EQ(pool.storage_of(kept), nullptr) << "the slot is free";
    shared.reset();
    EXPECT_TRUE(first_alive.expired()) << "given back with the slot";

    keep = false;
    auto second = std::make_shared<std::vector<unsigned char>>(64, 0x22);
    const std::weak_ptr<void> second_alive = second;
    // The only reference is moved in, so nothing in the test can keep the bytes alive once the
    // sink refuses them.
    ASSERT_EQ(pool.adopt(frame(std::move(second))), 3);
    pool.finalize(3, image_header{});
    EXPECT_TRUE(second_alive.expired()) << "a frame the sink refused is let go at once";

    for (int i = 4; i < 16; ++i) ASSERT_EQ(request(pool), i);
    EXPECT_EQ(request(pool), 2) << "the slots came back behind the others, oldest first";
    EXPECT_EQ(request(pool), 1);
    EXPECT_EQ(request(pool), 3);
    auto refused = std::make_shared<std::vector<unsigned char>>(64, 0x33);
    EXPECT_EQ(pool.adopt(frame(refused)), -1);
    // A count of 1 means the test's own pointer is the only one left, so the refused call stored
    // no copy.
    EXPECT_EQ(refused.use_count(), 1) << "a full pool keeps nothing";
    // One slot is freed first, so that the -1 below can only come from the null owner and not from
    // a full pool. The free count of 1 afterwards shows that the refused frame did not use up that
    // slot.
    pool.cancel(5);
    EXPECT_EQ(pool.adopt({nullptr, refused->data(), refused->size(), nullptr, 0}), -1) << "no storage";
    EXPECT_EQ(pool.free_count(), 1u);
}

TEST(DisplayablePayload, SizeTable) {
    const struct {
        uint32_t width, height, bytes_per_pixel;
        pixel_format format;
        uint64_t expected;
    } table[] = {
        {8, 4, 4, pixel_format::RGB8U, 8 * 4 * 4},
        {1, 1, 4, pixel_format::RGB8U, 4},
        {32768, 1, 4, pixel_format::RGB8U, 32768 * 4},
        {0, 4, 4, pixel_format::RGB8U, 0},
        {32769, 4, 4, pixel_format::RGB8U, 0},
        {8, 0, 4, pixel_format::RGB8U, 0},
        {8, 32769, 4, pixel_format::RGB8U, 0},
        {8, 4, 4, pixel_format::Unknown, 0},
        {8, 4, 4, pixel_format::AJA_RGB12P, 0},
        // Formats of fewer than 4 bytes a pixel would be read past their end by the RGBA8 display.
        {8, 4, 3, pixel_format::RGB8U, 0},
        {8, 4, 4, pixel_format::UYVY, 0},
        {8, 4, 4, pixel_format::NV12, 0},
        // Larger formats hold enough bytes.
        {8, 4, 4, pixel_format::BGRA_32F, 8 * 4 * 16},
        {8, 4, 4, pixel_format::RGBA16, 8 * 4 * 8},
        // Over 1 GiB.
        {32768, 2049, 4, pixel_format::BGRA_32F, 0},
    };
    // An expected 0 means the header must not be uploaded. BGRA_32F counts 16 bytes a pixel
    // although the header says 4, so the format decides there. The last row needs 32768 * 2049 *
    // 16 = 1,074,266,112 bytes, just above the 1,073,741,824 of 1 GiB, with both sides inside
    // their own limit of 32768.
    for (const auto& row : table) {
        image_header h;
        h.width = row.width;
        h.height = row.height;
        h.bytes_per_pixel = row.bytes_per_pixel;
        h.pixel_format = row.format;
        EXPECT_EQ(qel::displayable_payload_size(h), row.expected)
            << row.width << "x" << row.height << " format " << int(row.format) << " bpp "
            << row.bytes_per_pixel;
    }
}
