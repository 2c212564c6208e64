// Tests of the parallel and streaming copies: equal bytes to memcpy for every length 0..4096 (sampled
// above 600 for the routines that start threads) at every misalignment of source and destination, large odd
// lengths over threads, the part split, and that no byte outside the destination is touched.
#include "kwel/core/memcpy_mt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace core = kwel::core;

namespace {

// Runs the copy routines through one common signature over many lengths and misalignments, and
// compares the result with the source. The thread counts are fixed by small wrappers so that a
// table can list the routines side by side. Each checked copy lands inside a buffer filled with
// this guard value, so a byte written before or after the destination shows up. Further cases
// cover the split into parts, the shared thread pool after a call, and callers that copy at the
// same time.
constexpr uint8_t k_guard = 0xA5;

using copy_fn = void (*)(uint8_t*, const uint8_t*, uint64_t);

void sse2_with_2_threads(uint8_t* d, const uint8_t* s, uint64_t n) {
    core::utils::memcpy_mt_sse2(d, s, n, 2);
}
void sse2_with_3_threads(uint8_t* d, const uint8_t* s, uint64_t n) {
    core::utils::memcpy_mt_sse2(d, s, n, 3);
}
void mt_with_4_threads(uint8_t* d, const uint8_t* s, uint64_t n) {
    core::utils::memcpy_mt(d, s, n, 4);
}
void mt_with_3_threads(uint8_t* d, const uint8_t* s, uint64_t n) {
    core::utils::memcpy_mt(d, s, n, 3);
}

struct routine {
    const char* name;
    copy_fn copy;
    bool threaded;  // starts threads for every call: small lengths are sampled to keep the test fast
};
// A routine added here is covered by both the short-length sweep and the large-length test;
// mt_with_3_threads is not listed and is called by name instead.
const routine k_routines[] = {{"memcpy_sse2", core::memcpy_sse2, false},
                              {"memcpy_movsd", core::memcpy_movsd, false},
                              {"memcpy_mt_sse2/2", sse2_with_2_threads, true},
                              {"memcpy_mt_sse2/3", sse2_with_3_threads, true},
                              {"memcpy_mt/4", mt_with_4_threads, false}};

// Copies `length` bytes from source offset `so` to destination offset `doff` inside guarded buffers and
// checks the copy and the guards.
::testing::AssertionResult copies_exactly(copy_fn copy, uint64_t length, unsigned so, unsigned doff) {
    // Offsets go up to 15, so the source's 64 spare bytes cover the shifted read. The destination
    // starts at 32 + doff, at most 47, which leaves at least 81 guard bytes behind the copy.
    std::vector<uint8_t> source(length + 64), destination(length + 64 + 64, k_guard);
    // 131 is odd, so the pattern takes 256 different values before it repeats (7, 138, 13, ...),
    // and a copy shifted by a few bytes cannot compare equal.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131 + 7);
    copy(destination.data() + 32 + doff, source.data() + so, length);
    // For length 0 this comparison passes trivially, and the guard loops do the real checking.
    if (std::memcmp(destination.data() + 32 + doff, source.data() + so, length) != 0)
        return ::testing::AssertionFailure() << "bytes differ";
    for (std::size_t i = 0; i < 32 + doff; ++i)
        if (destination[i] != k_guard) return ::testing::AssertionFailure() << "wrote before the destination";
    for (std::size_t i = 32 + doff + length; i < destination.size(); ++i)
        if (destination[i] != k_guard) return ::testing::AssertionFailure() << "wrote past the destination";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(MemcpyMt, EveryLengthUpTo4096AtEveryAlignment) {
    for (const auto& r : k_routines) {
        // Threaded routines step by 37 from length 600 on; the lengths below that already pass
        // through the whole set of offset pairs more than twice.
        for (uint64_t length = 0; length <= 4096; length += r.threaded && length >= 600 ? 37 : 1) {
            // Length 35, for example, gives so = 3 and doff = 2. The pairs repeat after 256
            // lengths.
            const unsigned so = length % 16, doff = (length / 16) % 16;  // all 256 pairs of misalignments
            ASSERT_TRUE(copies_exactly(r.copy, length, so, doff)) << r.name << " length " << length;
        }
    }
}

TEST(MemcpyMt, LargeOddLengthsAndMisalignedPointers) {
    // The first two lie on either side of 3 MiB. 10000001 leaves a remainder when divided by 2, 3
    // or 4, so a split that drops the rest would lose bytes at the end.
    const uint64_t lengths[] = {3145727, 3145728, 10000001, 8388608 + 77};
    const unsigned offsets[][2] = {{0, 0}, {1, 3}, {15, 8}};
    for (const auto& r : k_routines)
        for (const uint64_t length : lengths)
            for (const auto& o : offsets)
                ASSERT_TRUE(copies_exactly(r.copy, length, o[0], o[1]))
                    << r.name << " length " << length << " offsets " << o[0] << "," << o[1];
    ASSERT_TRUE(copies_exactly(mt_with_3_threads, 10000001, 5, 2));
}

TEST(MemcpyMt, PartsSplitAtTheCommonSizeWithTheRestInTheLast) {
    EXPECT_EQ(core::part_offset(10000001, 3, 0), 0u);
    // 10000001 / 3 rounds down to 3333333, and part i starts at i times that. Index 3 must give
    // the full length instead, because 3 * 3333333 = 9999999 would leave two bytes uncopied.
    EXPECT_EQ(core::part_offset(10000001, 3, 1), 3333333u);
    EXPECT_EQ(core::part_offset(10000001, 3, 2), 6666666u);
    EXPECT_EQ(core::part_offset(10000001, 3, 3), 10000001u);  // the last part holds 3333335 bytes
    EXPECT_EQ(core::part_offset(1024, 2, 1), 512u);
}

TEST(MemcpyMt, PoolIsEmptyAfterEveryCall) {
    std::vector<uint8_t> a(4 << 20, 1), b(4 << 20);
    core::utils::memcpy_mt(b.data(), a.data(), a.size(), 8);
    core::utils::memcpy_mt_sse2(b.data(), a.data(), a.size(), 4);
    // The pool is global state, so it is read under its own mutex even though both calls have
    // returned.
    std::lock_guard lock(core::g_tp.mutex);
    EXPECT_TRUE(core::g_tp.futures.empty());
    EXPECT_EQ(core::g_tp.name, "kwel::core::utils");
}

TEST(MemcpyMt, ConcurrentCallersEachGetTheirWholeCopy) {
    constexpr std::size_t size = 5 << 20;
    std::vector<std::thread> callers;
    // The buffers exist at full size before the first thread starts, so the references the threads
    // hold stay valid.
    std::vector<std::vector<uint8_t>> sources(4, std::vector<uint8_t>(size)),
        targets(4, std::vector<uint8_t>(size));
    for (int c = 0; c < 4; ++c) {
        // The sources start at 0, 50, 100 and 150 and so differ at every index; a part copied for
        // the wrong caller would not match.
        std::iota(sources[c].begin(), sources[c].end(), static_cast<uint8_t>(c * 50));
        callers.emplace_back([&, c] {
            for (int round = 0; round < 3; ++round) {
                // Odd callers use one routine and even callers the other, so both compete at once.
                // The even ones write one byte into the target, hence size - 1.
                if (c % 2)
                    core::utils::memcpy_mt(targets[c].data(), sources[c].data(), size, 4);
                else
                    core::utils::memcpy_mt_sse2(targets[c].data() + 1, sources[c].data(), size - 1, 3);
            }
        });
    }
    for (auto& t : callers) t.join();
    for (int c = 0; c < 4; ++c) {
        if (c % 2)
            EXPECT_EQ(targets[c], sources[c]);
        else
            EXPECT_EQ(std::memcmp(targets[c].data() + 1, sources[c].data(), size - 1), 0);
    }
}
