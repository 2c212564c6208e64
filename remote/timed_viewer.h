// The viewer that finishes by itself: once its time is up (or a condition holds) it takes a screenshot
// of the window through the shell's screenshot path, optionally writes it as PNG, and closes the window.
// Used by scripted runs and the end-to-end tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "remote/viewer_app.h"

namespace qel {

struct timed_run {
    std::int64_t run_ms = 0;                     // finish after this long; 0: only by finish_when
    std::function<bool(MainView&)> finish_when;  // checked every frame after the view's drawing
    std::function<void(MainView&)> each_frame;   // runs every frame before the view draws
    std::string screenshot;                      // PNG of the last frame; empty: kept in memory only
};

class timed_viewer : public a {
public:
    explicit timed_viewer(timed_run run) : m_run(std::move(run)) {}
    bool init() override;
    void draw() override;

    bool screenshot_failed() const { return m_failed; }
    // The last frame as RGBA8, rows top first (empty until the screenshot was taken).
    const std::vector<std::uint8_t>& screenshot_pixels() const { return m_pixels; }
    std::uint32_t screenshot_width() const { return m_width; }
    std::uint32_t screenshot_height() const { return m_height; }

private:
    void request_screenshot();

    timed_run m_run;
    std::chrono::steady_clock::time_point m_start;
    bool m_finishing = false;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
    std::vector<std::uint8_t> m_pixels;
    std::uint32_t m_width = 0, m_height = 0;
};

}  // namespace qel
