// How much heap the viewer keeps written for the frames it receives: readied at connection and for a larger
// frame size, and the free heap beyond what the newest frames need given back.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace qel {

class frame_heap {
public:
    // Runs a task off the main thread; false when it could not.
    using background = std::function<bool(std::function<void()>)>;
    using clock = std::chrono::steady_clock;
    explicit frame_heap(background run) : run_(std::move(run)) {}
    frame_heap();  // on the task manager's workers

    // A connection: the heap is readied for full-HD frames.
    void connected();
    // A frame of `bytes` went on screen at `now`.
    void frame_shown(std::size_t bytes, clock::time_point now);
    // Called as the window draws. A still picture (no frame after it for k_still_after) larger than the
    // heap was readied for readies it for its size, so that playback after it is received into memory
    // written already. While frames stream, they ready the heap themselves; readying it beside them
    // would only compete with them for the memory and the cores.
    void tick(clock::time_point now);
    // The free heap the newest frames need to be received again without page faults: k_frames_kept of
    // them, at least k_min_kept and at most k_max_kept.
    std::size_t kept_bytes() const;
    // Gives the free heap back when more than kept_bytes is free (all of it: trimming gives back every free
    // page).
    void give_back() const;

    // Frames alive at once while they stream (one received, two queued by the messaging library, one
    // waiting, one shown) and one more while a late frame catches up.
    static constexpr std::size_t k_frames_readied = 6;
    // A trim takes every free page, so the free heap kept stays above what streaming frames leave free: the
    // readied frames, one just freed and up to two more in flight (at 4K it varies by a frame between
    // checks).
    static constexpr std::size_t k_frames_kept = 10;
    static constexpr std::size_t k_min_kept = std::size_t(64) << 20;
    // Above this (an 8K frame and larger) frames are not kept ready: such sizes are stills, not playback.
    static constexpr std::size_t k_max_kept = std::size_t(320) << 20;
    static constexpr auto k_still_after = std::chrono::milliseconds(250);

private:
    void ready_for(std::size_t bytes, bool trim_first);

    background run_;
    std::size_t readied_for_ = 0;  // frame bytes the heap was last readied (or asked to be) for
    std::size_t newest_ = 0;       // bytes of the newest frame shown
    clock::time_point newest_shown_{};
};

}  // namespace qel
