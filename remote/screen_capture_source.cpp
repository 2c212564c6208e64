// Capture thread, settings clamps, capture rectangle and the hand-off of each captured frame to the pool.
#include "remote/screen_capture_source.h"

#include <algorithm>
#include <chrono>

#include "remote/capture_conversion.h"
#include "remote/display_info.h"

namespace qel {

namespace {

// The side limit alone would let a 32768 x 32768 image through, which is 4 GiB at 4 bytes a pixel,
// so capture_once checks the payload too; 16384 x 16384 just fits.
constexpr int k_max_side = 32768;
constexpr uint64_t k_max_payload = 1073741824;  // 1 GiB

}  // namespace

ScreenCaptureSource::ScreenCaptureSource(kwel::network::memory_pool& pool) : pool(pool) {
    refresh_displays();
}

ScreenCaptureSource::~ScreenCaptureSource() {
    stop();
}

void ScreenCaptureSource::refresh_displays() {
    // A flat list: element 2i is the origin of display i and element 2i + 1 its size.
    displays = DisplayInfo::get_display_info();
    if (displays.size() < 2) displays = {{0, 0}, {1, 1}};
    // A trailing half display is not a display.
    displays.resize(displays.size() / 2 * 2);
}

// A second call while running does nothing. The display list has no lock of its own, so it is
// re-read before the thread that reads it exists.
void ScreenCaptureSource::start() {
    if (running.exchange(true)) return;
    refresh_displays();
    thread = std::thread(&ScreenCaptureSource::run_loop, this);
}

// Joining waits for the pass in progress and its sleep, up to a second at 1 fps. The destructor
// relies on this, since destroying a joinable std::thread terminates the program.
void ScreenCaptureSource::stop() {
    if (running.exchange(false) && thread.joinable()) thread.join();
}

int ScreenCaptureSource::clamp_display(int index) const {
    const int count = display_count();
    const int largest = count >= 2 ? count - 1 : 0;
    return std::clamp(index, 0, largest);
}

void ScreenCaptureSource::set_display(int index) {
    std::lock_guard lock(settings_mutex);
    settings.display = clamp_display(index);
}

void ScreenCaptureSource::set_crop(int left, int top, int right, int bottom) {
    std::lock_guard lock(settings_mutex);
    settings.margin_left = std::max(left, 0);
    settings.margin_top = std::max(top, 0);
    settings.margin_right = std::max(right, 0);
    settings.margin_bottom = std::max(bottom, 0);
}

void ScreenCaptureSource::set_fps(int fps) {
    std::lock_guard lock(settings_mutex);
    settings.fps = std::clamp(fps, 0, k_max_fps);
}

int ScreenCaptureSource::display_count() const {
    return static_cast<int>(displays.size() / 2);
}

// One locked copy keeps a pass from mixing old and new settings. The display is clamped again
// because the list may have shrunk since set_display.
ScreenCaptureSource::CaptureSettings ScreenCaptureSource::current_settings() const {
    std::lock_guard lock(settings_mutex);
    CaptureSettings copy = settings;
    copy.display = clamp_display(copy.display);
    return copy;
}

ScreenCaptureSource::Rect ScreenCaptureSource::resolve_rect(const CaptureSettings& s) const {
    const std::size_t index = static_cast<std::size_t>(clamp_display(s.display)) * 2;
    const auto [x, y] = displays[index];
    const int w = std::max(displays[index + 1].first, 1);
    const int h = std::max(displays[index + 1].second, 1);
    // Ends are computed in 64 bits: a huge negative margin must not overflow.
    const auto span = [](int margin_start, int margin_end, int size, int& start, int& end) {
        // At least one pixel always remains. For size 1920, margins 100 and 200 give 100 to 1720;
        // margins 1900 and 100 put the far end at 1820, before the start, so the span becomes 1900
        // to 1901.
        start = margin_start < 0 ? 0 : std::min(margin_start, size - 1);
        const int64_t far = std::min<int64_t>(int64_t{size} - margin_end, size);
        end = far > start ? static_cast<int>(far) : start + 1;
    };
    int left = 0, right = 0, top = 0, bottom = 0;
    span(s.margin_left, s.margin_right, w, left, right);
    span(s.margin_top, s.margin_bottom, h, top, bottom);
    return {x + left, y + top, right - left, bottom - top};
}

bool ScreenCaptureSource::capture_once(const CaptureSettings& s) {
    const Rect rect = resolve_rect(s);
    kwel::platform::screencapture::image_view image;
    if (!grabber.capture(rect.x, rect.y, rect.width, rect.height, image)) return false;
    if (!image.bytes || image.width <= 0 || image.height <= 0) return false;
    if (image.bytes_per_pixel < 3) return false;
    if (image.width > k_max_side || image.height > k_max_side) return false;
    // The size comes from the grabbed image, not from rect, and is widened before multiplying so
    // that the product cannot overflow.
    const uint64_t payload = uint64_t(image.width) * uint64_t(image.height) * 4;
    if (payload > k_max_payload) return false;

    unsigned char* pixels = nullptr;
    // From here the slot is held until finalize, so an early return added in between would have to
    // cancel it. Without a free slot the frame is dropped.
    const int slot = pool.request(&pixels, payload, nullptr, 0, false);
    if (slot < 0) return false;
    convert_capture_to_rgba(image, pixels);

    kwel::network::image_header header;
    header.width = static_cast<uint32_t>(image.width);
    header.height = static_cast<uint32_t>(image.height);
    header.bytes_per_pixel = 4;
    pool.finalize(slot, header);
    return true;
}

void ScreenCaptureSource::run_loop() {
    using clock = std::chrono::steady_clock;
    while (running.load()) {
        const auto begin = clock::now();
        const CaptureSettings copy = current_settings();
        const bool captured = capture_once(copy);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - begin);
        last_capture_ms.store(static_cast<int>(std::max<int64_t>(0, elapsed.count())));
        if (!captured) {
            // A failed pass waits this long even at fps 0, so that repeated failures do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(k_retry_ms));
        } else if (copy.fps > 0) {
            // At 30 fps the period is 33 ms, so a 12 ms pass sleeps 21 ms. A pass that overruns is
            // followed at once by the next, and the lost time is not made up.
            const auto period = std::chrono::milliseconds(1000 / copy.fps);
            if (period > elapsed) std::this_thread::sleep_for(period - elapsed);
        }
    }
}

}  // namespace qel
