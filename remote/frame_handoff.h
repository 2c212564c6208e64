// The hand-off of received frames to the texture uploader: one frame on its way to the screen at a time,
// and only the newest of the frames that arrive meanwhile waiting behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "kwel/network/image_header.h"

namespace qel {

class frame_handoff {
public:
    // Requests the upload of a frame's pixels; false when it was refused.
    using start_fn =
        std::function<bool(const unsigned char* pixels, const kwel::network::image_header& header)>;
    // Gives the slot of a frame's pixels back to the receive pool.
    using drop_fn = std::function<void(const unsigned char* pixels)>;

    frame_handoff(start_fn start, drop_fn drop) : m_start(std::move(start)), m_drop(std::move(drop)) {}

    // A producer's frame: its upload starts at once when none is on its way; otherwise it waits in place
    // of the frame that waited so far, which is dropped. True while the hand-off holds the pixels.
    bool offer(const unsigned char* pixels, const kwel::network::image_header& header);
    // The frame on its way was swapped in or lost: the waiting frame, if any, starts.
    void finished();
    // Drops the waiting frame; the one on its way finishes as usual.
    void clear();

    // Frames dropped because a newer one replaced them before their upload started.
    std::uint64_t dropped() const { return m_dropped.load(); }

private:
    bool start_locked(const unsigned char* pixels, const kwel::network::image_header& header);

    start_fn m_start;
    drop_fn m_drop;
    std::mutex m_mutex;
    bool m_busy = false;  // a frame is between its upload request and its swap
    const unsigned char* m_waiting = nullptr;
    kwel::network::image_header m_waiting_header;
    std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace qel
