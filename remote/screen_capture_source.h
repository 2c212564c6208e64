// The viewer's screen-capture frame source: a paced thread that captures part of a display into the pool.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kwel/network/transport.h"
#include "platform/screencapture/screen_grabber.h"

namespace qel {

class ScreenCaptureSource {
public:
    struct CaptureSettings {
        int display = 0;
        int margin_left = 0;
        int margin_top = 0;
        int margin_right = 0;
        int margin_bottom = 0;
        int fps = 30;  // 0..240; 0 means no pacing
    };

    // A capture rectangle in global points.
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Rect&) const = default;
    };

    static constexpr int k_max_fps = 240;
    static constexpr int k_retry_ms = 50;

    explicit ScreenCaptureSource(kwel::network::memory_pool& pool);
    ~ScreenCaptureSource();
    ScreenCaptureSource(const ScreenCaptureSource&) = delete;
    ScreenCaptureSource& operator=(const ScreenCaptureSource&) = delete;

    // Re-reads the display list; a list without a complete display becomes one 1 x 1 display at (0, 0).
    void refresh_displays();
    void start();
    void stop();

    void set_display(int index);
    void set_crop(int left, int top, int right, int bottom);
    void set_fps(int fps);

    int display_count() const;
    CaptureSettings current_settings() const;
    Rect resolve_rect(const CaptureSettings& s) const;
    // One capture pass; true when a frame was handed to the pool.
    bool capture_once(const CaptureSettings& s);

private:
    void run_loop();
    int clamp_display(int index) const;

    kwel::network::memory_pool& pool;
    std::atomic<bool> running{false};
    std::thread thread;
    mutable std::mutex settings_mutex;
    CaptureSettings settings;
    std::vector<std::pair<int, int>> displays;

public:
    // Duration of the last pass in whole milliseconds, without the pacing sleep.
    std::atomic<int> last_capture_ms{0};

private:
    kwel::platform::screencapture::screen_grabber grabber;
};

}  // namespace qel
