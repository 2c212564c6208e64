// The viewer that finishes by itself, with a screenshot taken from the presented frame.
#include "remote/timed_viewer.h"

#include <MetalCPU/presenter.hpp>

#include <utility>

#include "kwel/core/logger.h"
#include "kwel/system/range.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"

namespace qel {

bool timed_viewer::init() {
    // Taken before the base initialisation, so run_ms includes the time that takes.
    m_start = std::chrono::steady_clock::now();
    return a::init();
}

void timed_viewer::draw() {
    if (m_run.each_frame) m_run.each_frame(view);
    a::draw();
    // The end is decided once. Later frames skip the tests but keep drawing, because the
    // screenshot is taken from a coming frame, and the viewer quits on the first draw that finds
    // m_done set.
    if (!m_finishing) {
        const bool timed_out = m_run.run_ms > 0 && std::chrono::steady_clock::now() - m_start >=
                                                       std::chrono::milliseconds(m_run.run_ms);
        if (!timed_out && !(m_run.finish_when && m_run.finish_when(view))) return;
        m_finishing = true;
        request_screenshot();
    }
    if (m_done) quit();
}

void timed_viewer::request_screenshot() {
    namespace ks = kwel::system;
    ks::render_system* rs = ks::render_system::ptr;
    if (!rs) {
        // Failure also sets m_done; otherwise the viewer would wait forever for a screenshot.
        m_failed = m_done = true;
        return;
    }
    rs->screenshot_frame = get_frame_count() + 1;
    // Both callbacks use this, and the download writes into m_pixels, so the viewer must outlive
    // them and the vector must not be resized meanwhile.
    rs->screenshot_callback = [this](ks::texture texture, uint64_t) {
        ks::texture_data* data =
            ks::resource_system::ptr ? ks::resource_system::ptr->get_texture_data(texture) : nullptr;
        if (!data) {
            m_failed = m_done = true;
            return;
        }
        const uint32_t w = uint32_t(data->desc.width), h = uint32_t(data->desc.height);
        m_pixels.assign(size_t(w) * h * 4, 0);
        ks::render_system::ptr->download_texture_data(
            texture, {m_pixels.data(), m_pixels.size()}, [this, w, h](ks::range) {
                // The drawable is BGRA: swap to RGBA.
                for (size_t i = 0; i + 3 < m_pixels.size(); i += 4) std::swap(m_pixels[i], m_pixels[i + 2]);
                m_width = w;
                m_height = h;
                if (!m_run.screenshot.empty()) {
                    m_failed = !mtl_cpu::write_png(m_run.screenshot, w, h, m_pixels);
                    if (!m_failed) kwel::core::log()->info("RemoteTintara: screenshot {}", m_run.screenshot);
                }
                // Set last: once draw sees it, the pixels, their size and the PNG result are
                // complete.
                m_done = true;
            });
    };
}

}  // namespace qel
