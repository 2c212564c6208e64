// The newest-frame hand-off: a waiting frame is replaced, not queued, so the picture lags by one frame.
#include "remote/frame_handoff.h"

namespace qel {

bool frame_handoff::start_locked(const unsigned char* pixels, const kwel::network::image_header& header) {
    m_busy = m_start && m_start(pixels, header);
    return m_busy;
}

bool frame_handoff::offer(const unsigned char* pixels, const kwel::network::image_header& header) {
    std::lock_guard lock(m_mutex);
    if (!m_busy) return start_locked(pixels, header);
    if (m_waiting) {
        if (m_drop) m_drop(m_waiting);
        ++m_dropped;
    }
    m_waiting = pixels;
    m_waiting_header.copy_from(header);
    return true;
}

void frame_handoff::finished() {
    std::lock_guard lock(m_mutex);
    m_busy = false;
    const unsigned char* next = m_waiting;
    m_waiting = nullptr;
    // A refused upload gives the slot back here, as the producer is long past the sink.
    if (next && !start_locked(next, m_waiting_header)) {
        if (m_drop) m_drop(next);
        ++m_dropped;
    }
}

void frame_handoff::clear() {
    std::lock_guard lock(m_mutex);
    if (m_waiting && m_drop) m_drop(m_waiting);
    m_waiting = nullptr;
}

}  // namespace qel
