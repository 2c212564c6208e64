// Tests of keep_large_allocations (malloc accepts the settings and then keeps a freed frame-sized block), of
// trim_heap, touch_memory and warm_heap.
#include "kwel/core/large_allocations.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/resident_memory.h"
#include "tests/support/sanitizers.h"

namespace {

#if TINTARA_ADDRESS_SANITIZER
constexpr bool k_glibc_malloc = false;  // the sanitizer's allocator refuses mallopt
#else
constexpr bool k_glibc_malloc = true;
#endif

// Page faults this process has taken so far.
long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Before the settings are taken (ctest runs each test in a process of its own; this one comes first for a
// whole-binary run) the heap may not be glibc's: a sanitizer's allocator stands in for it, and trimming
// the unused glibc heap from two threads at once crashed the viewer. Neither function touches it then.
TEST(KeepLargeAllocations, WithoutTheSettingsTheHeapIsNeitherTrimmedNorWarmed) {
    constexpr size_t k_frame = size_t{1920} * 1080 * 4;
    const long faults_before = page_faults();
    std::thread other([] { kwel::core::trim_heap(0); });
    kwel::core::trim_heap(0);
    kwel::core::warm_heap(k_frame, 2);
    other.join();
    EXPECT_LT(page_faults() - faults_before, static_cast<long>(k_frame / 4096 / 4)) << "the heap was warmed";
}

TEST(KeepLargeAllocations, FrameSizedBlocksComeFromTheHeapAndStayAfterFree) {
    if (!k_glibc_malloc) GTEST_SKIP() << "malloc is the sanitizer's";
    ASSERT_TRUE(kwel::core::keep_large_allocations());

    constexpr size_t k_frame = size_t{7680} * 4320 * 4;  // above glibc's largest mmap threshold
    const size_t mapped_before = mallinfo2().hblkhd;
    void* block = std::malloc(k_frame);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, k_frame);
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << "the block was mapped on its own";
    std::free(block);
    EXPECT_GE(mallinfo2().fordblks, k_frame) << "the freed block went back to the OS";
}

// A thread made afterwards (like a messaging library's I/O thread, which allocates every received frame)
// gets an 8K frame from the kept heap too, not from a mapping of its own per frame.
TEST(KeepLargeAllocations, LaterThreadsAllocateFramesFromTheKeptHeap) {
    if (!k_glibc_malloc) GTEST_SKIP() << "malloc is the sanitizer's";
    ASSERT_TRUE(kwel::core::keep_large_allocations());

    constexpr size_t k_frame = size_t{7680} * 4320 * 4;
    const size_t mapped_before = mallinfo2().hblkhd;
    size_t mapped_while_held = 0;
    std::thread([&] {
        for (int frame = 0; frame < 2; ++frame) {
            void* block = std::malloc(k_frame);
            ASSERT_NE(block, nullptr);
            std::memset(block, frame, k_frame);
            mapped_while_held = std::max(mapped_while_held, mallinfo2().hblkhd);
            std::free(block);
        }
    }).join();
    EXPECT_EQ(mapped_while_held, mapped_before) << "the thread's frames were mapped on their own";
}

// touch_memory leaves every page of a fresh mapping resident and every byte written.
TEST(TouchMemory, WritesEveryPageOfFreshMemory) {
    constexpr size_t k_bytes = size_t{4} << 20;
    void* fresh = mmap(nullptr, k_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(fresh, MAP_FAILED);
    EXPECT_TRUE(kwel::core::touch_memory(fresh, k_bytes));
    std::vector<unsigned char> resident(k_bytes / size_t(sysconf(_SC_PAGESIZE)));
    ASSERT_EQ(mincore(fresh, k_bytes, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }),
              0)
        << "pages left untouched";
    const auto* bytes = static_cast<const unsigned char*>(fresh);
    EXPECT_EQ(std::count(bytes, bytes + k_bytes, 1), static_cast<std::ptrdiff_t>(k_bytes));
    munmap(fresh, k_bytes);
}

// warm_heap writes its blocks (a zero fill after malloc would have been made one calloc, which writes
// nothing to fresh memory) and leaves them in the heap: the process grows by them once, and malloc keeps
// them.
TEST(KeepLargeAllocations, WarmHeapWritesItsBlocksAndKeepsThem) {
    if (!k_glibc_malloc) GTEST_SKIP() << "malloc is the sanitizer's";
    ASSERT_TRUE(kwel::core::keep_large_allocations());

    constexpr size_t k_frame = size_t{1920} * 1080 * 4;
    malloc_trim(0);  // the free heap's pages go back to the system
    const long long before_kib = test_support::resident_kib();
    kwel::core::warm_heap(k_frame, 2);
    EXPECT_GT(test_support::resident_kib() - before_kib, static_cast<long long>(2 * k_frame * 9 / 10 / 1024))
        << "the blocks were not written";
    EXPECT_GE(mallinfo2().fordblks, 2 * k_frame) << "the blocks went back to the system";
}

}  // namespace
