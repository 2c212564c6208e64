// The main view's lifecycle, its main-thread action list and message queues, and its small rules.
#include "remote/main_view.h"

#include <cmath>
#include <limits>

#include "kwel/core/logger.h"
#include "kwel/network/client_zmq.h"
#include "kwel/network/steady_clock.h"
#include "kwel/system/resource_system.h"
#include "qel/common/custom_font_loader.h"

namespace qel {

namespace {
constexpr network_source k_ofx{
    "qel", "OpenFX",
    "Please make sure DaVinci Resolve is running and Kwel Dovrel plugin is applied in at least one node."};
constexpr network_source k_transmitter{"qel_transmit", "Transmitter",
                                       "Please make sure Premiere Pro / After Effects is running and Tintara "
                                       "Transmitter plugin is enabled in the playback options."};
}  // namespace

// The returned pointer refers to a constant that lives as long as the program, so it may be kept
// and is never freed.
const network_source* network_source_of(ConnectDevice device) {
    switch (device) {
        case ConnectDevice::Ofx:
            return &k_ofx;
        case ConnectDevice::Transmitter:
            return &k_transmitter;
        default:
            return nullptr;
    }
}

// Starts from the full window width and switches to the full free height when the free area is
// wider than the frame, then centres the result. In a 1000 x 620 window with top 20, a 400 x 200
// frame has ratio 2 against 1.67, so it becomes 1000 x 500 at (0, 70); a square frame becomes 600
// x 600 at (200, 20). Expects positive frame sides and a window taller than top.
picture_rect fit_picture(float window_w, float window_h, float top, float frame_w, float frame_h) {
    const float free_h = window_h - top;
    const float ratio = frame_w / frame_h;
    float w = window_w, h = window_w / ratio;
    if (window_w / free_h > ratio) w = free_h * ratio, h = free_h;
    return {(window_w - w) / 2.0f, top + (free_h - h) / 2.0f, w, h};
}

// The numbers differ after 0: choices 1 and 2 become engine modes 2 and 3, so a choice must not be
// passed on unconverted.
std::int32_t engine_mode_of(std::int32_t display_mode) {
    switch (display_mode) {
        case 0:
            return 0;
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return -1;
    }
}

// The client is tested separately because silence_ms gives -1 without one, which would pass as
// recent. Silence of exactly 2000 ms already dims.
std::uint32_t picture_tint(ConnectDevice device, bool has_client, std::int64_t silence_ms) {
    if (device == ConnectDevice::ScreenCapture) return k_tint_live;
    return has_client && silence_ms < k_no_signal_ms ? k_tint_live : k_tint_dimmed;
}

std::uint64_t displayable_payload_size(const kwel::network::image_header& header) {
    const uint32_t w = header.width, h = header.height;
    if (w < 1 || w > kwel::network::image_header::k_max_side || h < 1 ||
        h > kwel::network::image_header::k_max_side)
        return 0;
    int sw = 0, sh = 0, element = 0;
    if (!header.get_surface_size(sw, sh, element) || sw <= 0 || sh <= 0 || element <= 0) return 0;
    // Widened before multiplying, since an int product overflows at 32768 x 16384 x 4. A 1920 x
    // 1080 frame must hold 8294400 bytes; with one-byte elements on a surface of that size it
    // holds 2073600 and is refused below.
    const uint64_t payload = uint64_t(sw) * uint64_t(sh) * uint64_t(element);
    if (payload < 1 || payload > kwel::network::image_header::k_max_payload) return 0;
    // The display reads width x height x 4 bytes; a smaller payload would be read past its end.
    if (payload < uint64_t(w) * h * 4) return 0;
    return payload;
}

// The pool passes frames to handle_image and the hand-off gives their slots back to the pool. Both
// callbacks keep this, so the view must stay at one address.
MainView::MainView()
    : pool([this](const unsigned char* pixels, const kwel::network::image_header& header) {
          return handle_image(pixels, header);
      }),
      handoff([this](const unsigned char* pixels,
                     const kwel::network::image_header& header) { return start_upload(pixels, header); },
              [this](const unsigned char* pixels) { pool.release_pixels(pixels); }) {}

// Defined here, where the font loader's type is complete, as its unique_ptr needs for deletion.
MainView::~MainView() = default;

void MainView::shutdown() {
    disconnect();
    // Everything init made goes back before the runtime is released (which frees textures, not programs).
    if (auto* resources = kwel::system::resource_system::ptr) {
        resources->release(logo_texture);
        resources->release(intro_texture);
        resources->release(result_texture);
        resources->release(mapping_texture);
        resources->release(texel_texture);
        resources->release(tintara_shader);
    }
    if (icon_font) icon_font->release();
    engine.release();
}

// Both times must come from the same steady clock. The division drops the remainder: 1999999999 ns
// counts as 1999 ms, still below the dimming limit.
std::int64_t MainView::silence_ms() const {
    if (!client) return -1;
    return (kwel::network::steady_now_ns() - client->last_message_time.load()) / 1000000;
}

// What the action captures must stay valid until run_main_thread_actions reaches it.
void MainView::queue_on_main_thread(std::function<void()> action) {
    std::lock_guard lock(actions_mutex);
    actions.push_back(std::move(action));
}

void MainView::run_main_thread_actions() {
    // Taken out under the lock and run without it: an action may queue another (it runs next frame).
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(actions_mutex);
        // The swap leaves the queue empty and keeps the order in which the actions were queued.
        due.swap(actions);
    }
    // Calling an empty std::function would throw and lose the actions after it.
    for (auto& action : due)
        if (action) action();
}

// on_close is called after the queue's mutex is released, so it may itself queue a message.
void MainView::queue_error_msg(const std::string& text, std::string title, std::function<void()> on_close) {
    std::lock_guard lock(error_mutex);
    error_messages.push_back({std::move(title), text, std::move(on_close)});
}

void MainView::queue_info_msg(const std::string& text, std::string title, std::function<void()> on_close) {
    std::lock_guard lock(info_mutex);
    info_messages.push_back({std::move(title), text, std::move(on_close)});
}

}  // namespace qel
