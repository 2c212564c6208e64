// Tests of the viewer's frame heap policy: which frame sizes ready the heap again, and how much free heap
// is kept for the newest frames.
#include "remote/frame_heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace {

constexpr std::size_t k_mib = std::size_t(1) << 20;
constexpr std::size_t k_full_hd = std::size_t(1920) * 1080 * 4;
constexpr std::size_t k_uhd = std::size_t(3840) * 2160 * 4;
constexpr std::size_t k_8k = std::size_t(7680) * 4320 * 4;

// Counts the tasks handed to the background (not run: what they do is warm_heap's and trim_heap's own
// test); `accepts` says whether the background takes them.
struct recording_background {
    int tasks = 0;
    bool accepts = true;
    qel::frame_heap::background run() {
        return [this](std::function<void()>) { return accepts && ++tasks > 0; };
    }
};

TEST(FrameHeap, OnlyAFrameLargerThanTheHeapWasReadiedForReadiesItAgain) {
    recording_background background;
    qel::frame_heap heap(background.run());
    heap.connected();
    EXPECT_EQ(background.tasks, 1) << "a connection readies the heap for full HD";
    const struct {
        std::size_t bytes;
        int tasks_after;
        const char* why;
    } frames[] = {{k_full_hd, 1, "full HD is readied at connection"},
                  {k_full_hd / 4, 1, "a smaller frame needs nothing more"},
                  {k_uhd, 2, "a larger frame readies the heap for its size"},
                  {k_uhd, 2, "once per size"},
                  {k_full_hd, 2, "back to a smaller size"},
                  {k_8k, 2, "frames beyond the kept limit are not readied for"}};
    for (const auto& frame : frames) {
        heap.frame_shown(frame.bytes);
        EXPECT_EQ(background.tasks, frame.tasks_after) << frame.why;
    }
}

TEST(FrameHeap, AReadyingTheBackgroundRefusedIsTriedAgainWithTheNextFrame) {
    recording_background background;
    qel::frame_heap heap(background.run());
    background.accepts = false;
    heap.frame_shown(k_uhd);
    background.accepts = true;
    heap.frame_shown(k_uhd);
    EXPECT_EQ(background.tasks, 1);
}

TEST(FrameHeap, KeepsSixOfTheNewestFramesWithinItsLimits) {
    recording_background background;
    qel::frame_heap heap(background.run());
    EXPECT_EQ(heap.kept_bytes(), 64 * k_mib) << "before any frame";
    const struct {
        std::size_t newest, kept;
    } cases[] = {{k_full_hd, 64 * k_mib}, {k_uhd, 6 * k_uhd}, {k_8k, 256 * k_mib}, {k_full_hd, 64 * k_mib}};
    for (const auto& c : cases) {
        heap.frame_shown(c.newest);
        EXPECT_EQ(heap.kept_bytes(), c.kept) << "newest frame " << c.newest << " bytes";
    }
}

}  // namespace
