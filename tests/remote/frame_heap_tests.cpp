// Tests of the viewer's frame heap policy: which pictures ready the heap again, and how much free heap is
// kept for the newest frames.
#include "remote/frame_heap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace {

using qel::frame_heap;
using std::chrono::milliseconds;

constexpr std::size_t k_mib = std::size_t(1) << 20;
constexpr std::size_t k_full_hd = std::size_t(1920) * 1080 * 4;
constexpr std::size_t k_uhd = std::size_t(3840) * 2160 * 4;
constexpr std::size_t k_8k = std::size_t(7680) * 4320 * 4;

// Counts the tasks handed to the background (not run: what they do is warm_heap's and trim_heap's own
// test); `accepts` says whether the background takes them.
struct recording_background {
    int tasks = 0;
    bool accepts = true;
    frame_heap::background run() {
        return [this](std::function<void()>) { return accepts && ++tasks > 0; };
    }
};

TEST(FrameHeap, AStillPictureLargerThanTheHeapWasReadiedForReadiesIt) {
    recording_background background;
    frame_heap heap(background.run());
    heap.connected();
    EXPECT_EQ(background.tasks, 1) << "a connection readies the heap for full HD";
    const frame_heap::clock::time_point start{};
    const struct {
        std::size_t bytes;
        int tasks_after;
        const char* why;
    } stills[] = {{k_full_hd, 1, "full HD is readied at connection"},
                  {k_full_hd / 4, 1, "a smaller picture needs nothing more"},
                  {k_uhd, 2, "a larger picture readies the heap for its size"},
                  {k_uhd, 2, "once per size"},
                  {k_full_hd, 2, "back to a smaller size"},
                  {k_8k, 2, "pictures beyond the kept limit are not readied for"}};
    int n = 0;
    for (const auto& still : stills) {
        const auto shown = start + n++ * milliseconds(1000);
        heap.frame_shown(still.bytes, shown);
        heap.tick(shown + frame_heap::k_still_after - milliseconds(1));
        heap.tick(shown + frame_heap::k_still_after);
        EXPECT_EQ(background.tasks, still.tasks_after) << still.why;
    }
}

// Frames of a new size streaming at 24/s ready the heap themselves; when they stop, the last one is a still.
TEST(FrameHeap, StreamingFramesDoNotReadyTheHeapUntilTheyStop) {
    recording_background background;
    frame_heap heap(background.run());
    frame_heap::clock::time_point now{};
    for (int frame = 0; frame < 48; ++frame, now += milliseconds(42)) {
        heap.frame_shown(k_uhd, now);
        heap.tick(now + milliseconds(20));
    }
    EXPECT_EQ(background.tasks, 0);
    heap.tick(now + frame_heap::k_still_after);
    EXPECT_EQ(background.tasks, 1);
}

// A background that refuses (while the program stops) is asked once per size, not at every draw.
TEST(FrameHeap, ARefusedReadyingIsNotAskedForAgainAtEveryDraw) {
    int asked = 0;
    frame_heap heap([&](std::function<void()>) { return ++asked < 0; });
    const frame_heap::clock::time_point shown{};
    heap.frame_shown(k_uhd, shown);
    for (int draw = 0; draw < 60; ++draw)
        heap.tick(shown + frame_heap::k_still_after + draw * milliseconds(16));
    EXPECT_EQ(asked, 1);
}

TEST(FrameHeap, KeepsTheNewestFramesWithinItsLimits) {
    recording_background background;
    frame_heap heap(background.run());
    EXPECT_EQ(heap.kept_bytes(), frame_heap::k_min_kept) << "before any frame";
    const struct {
        std::size_t newest, kept;
    } cases[] = {{k_full_hd / 4, frame_heap::k_min_kept},
                 {k_full_hd, frame_heap::k_frames_kept * k_full_hd},
                 {k_uhd, frame_heap::k_frames_kept * k_uhd},
                 {k_8k, frame_heap::k_max_kept}};
    for (const auto& c : cases) {
        heap.frame_shown(c.newest, {});
        EXPECT_EQ(heap.kept_bytes(), c.kept) << "newest frame " << c.newest << " bytes";
    }
    // The heap readied for a size stays within what is kept for it.
    EXPECT_LT(frame_heap::k_frames_readied * k_uhd, frame_heap::k_frames_kept * k_uhd);
    EXPECT_LE(frame_heap::k_frames_kept * k_uhd, frame_heap::k_max_kept);
}

}  // namespace
