// How much heap the viewer keeps written for the frames it receives: readied at connection and for a larger
// frame size, and the free heap beyond what the newest frames need given back.
#pragma once

#include <cstddef>
#include <functional>

namespace qel {

class frame_heap {
public:
    // Runs a task off the main thread; false when it could not.
    using background = std::function<bool(std::function<void()>)>;
    explicit frame_heap(background run) : run_(std::move(run)) {}
    frame_heap();  // on the task manager's workers

    // A connection: the heap is readied for full-HD frames.
    void connected();
    // A frame of `bytes` went on screen. A size larger than the heap was readied for readies it again, so
    // that the frames after it (playback after a paused picture) are received into memory written already.
    void frame_shown(std::size_t bytes);
    // The free heap the newest frames need to be received again without page faults: k_frames_kept of
    // them, at least k_min_kept and at most k_max_kept.
    std::size_t kept_bytes() const;
    // Gives back the free heap beyond kept_bytes.
    void give_back() const;

    // Frames alive at once while they stream (received, queued by the messaging library, waiting, shown).
    static constexpr std::size_t k_frames_readied = 5;
    // Those and one just freed.
    static constexpr std::size_t k_frames_kept = 6;
    static constexpr std::size_t k_min_kept = std::size_t(64) << 20;
    // Above this (an 8K frame and larger) frames are not kept ready: such sizes are stills, not playback.
    static constexpr std::size_t k_max_kept = std::size_t(256) << 20;

private:
    void ready_for(std::size_t bytes, bool trim_first);

    background run_;
    std::size_t readied_for_ = 0;  // frame bytes the heap was last readied for
    std::size_t newest_ = 0;       // bytes of the newest frame shown
};

}  // namespace qel
