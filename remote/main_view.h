// The viewer's user interface and frame pipeline: sources, frame display, menus, dialogs and windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kwel/network/image_header.h"
#include "kwel/system/handles.h"
#include "kwel/system/texture.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"
#include "remote/connect_device.h"
#include "remote/frame_handoff.h"
#include "remote/frame_heap.h"
#include "remote/mem_pool.h"

namespace kwel {
class app;
namespace network {
class client_zmq;
}
}  // namespace kwel

namespace qel {

class CustomFontLoader;
class ScreenCaptureSource;

// Destroys a capture source where its type is complete.
struct capture_source_deleter {
    void operator()(ScreenCaptureSource* source) const;
};

// The network sources: identifier, the word of the error message and the hint.
struct network_source {
    const char* id;
    const char* error_word;
    const char* hint;
};
// Null for ScreenCapture and None.
const network_source* network_source_of(ConnectDevice device);

// Where a w x h frame lies in a W x H window whose top T points the menu bar takes: keeps the frame's
// aspect and touches the free area on two sides.
struct picture_rect {
    float x, y, width, height;
};
picture_rect fit_picture(float window_w, float window_h, float top, float frame_w, float frame_h);

// The engine mode of a Mode-menu choice (0, 1, 2); -1 for any other value.
std::int32_t engine_mode_of(std::int32_t display_mode);

// Packed ImGui colours of the picture: untouched, and dimmed to 50/255 after silence.
constexpr std::uint32_t k_tint_live = 0xFFFFFFFF;
constexpr std::uint32_t k_tint_dimmed = 0xFF323232;
constexpr std::int64_t k_no_signal_ms = 2000;
// The picture's tint: screen capture is never dimmed; network sources dim without a subscriber or after
// 2000 ms of silence.
std::uint32_t picture_tint(ConnectDevice device, bool has_client, std::int64_t silence_ms);

// Bytes of the frame's payload when it holds at least width x height x 4 bytes (what the display reads as
// RGBA8) within the receive limits; 0 when the frame must not be uploaded.
std::uint64_t displayable_payload_size(const kwel::network::image_header& header);

// The largest width or height of a texture; larger frames are refused at the hand-off.
constexpr std::uint32_t k_max_texture_side = 16384;

// One entry of the in-window menu bar: an item (with an action), a separator or a submenu.
struct menu_item {
    std::string label;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    std::function<void()> action;
    std::vector<menu_item> submenu;  // not empty: a submenu titled label
};
struct menu {
    std::string title;
    bool enabled = true;
    std::vector<menu_item> items;
};

class MainView {
public:
    struct message_data {
        std::string title;
        std::string text;
        std::function<void()> on_close;
    };

    MainView();
    ~MainView();
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;

    // Set-up, once the window and the runtime exist.
    bool init(kwel::app& application);
    void render_ui(kwel::app& application);
    void render(kwel::app& application);
    void shutdown();

    void set_startup_connection(ConnectDevice source) { startup_connection = source; }
    void rebuild_tintara();

    // The About window, drawn while show_about_wnd is set.
    void draw_about_wnd();

    // Connections.
    void connect(ConnectDevice source);
    void connect_screen_capture();
    void disconnect();

    // The pool's sink: requests the upload of a frame; true while the upload reads the slot's pixels.
    bool handle_image(const unsigned char* pixels, const kwel::network::image_header& header);

    // Main-thread actions and message dialogs; queueing is safe from any thread.
    void queue_on_main_thread(std::function<void()> action);
    void run_main_thread_actions();
    void queue_error_msg(const std::string& text, std::string title, std::function<void()> on_close);
    void queue_info_msg(const std::string& text, std::string title, std::function<void()> on_close);
    void draw_info_msg();

    // The dialog text of a queue: every message's text followed by a blank line.
    static std::string dialog_text(const std::vector<message_data>& queue);
    // Takes the first `shown` messages out of the queue under its mutex and calls their on_close in
    // queue order, after the mutex is released; messages queued later stay.
    static void close_shown_messages(std::vector<message_data>& queue, std::mutex& mutex, std::size_t shown);

    // Screen capture: pushes the display, rate and crop (as margins) to the capture source; and brings the
    // choices in line with the display list (index clamped, an unset right or bottom edge the full size).
    // False when the list holds no display.
    void apply_screen_capture_settings();
    bool normalise_capture_choices();
    // A slider moved one edge of a pair: the other follows so that low <= high.
    static void keep_edges_ordered(int& low, int& high, bool low_moved);

    // The menus of the bar as this frame shows them; their actions change the view.
    std::vector<menu> menu_bar(kwel::app& application);

    // Milliseconds since the subscriber last received anything; -1 without a subscriber.
    std::int64_t silence_ms() const;

    // State, named as the rest of the program and the tests read it.
    std::vector<message_data> error_messages;
    std::vector<message_data> info_messages;
    bool error_open = false;
    bool info_open = false;
    std::mutex info_mutex;
    std::mutex error_mutex;
    bool show_menu_bar = true;
    int display_mode = 0;
    int current_preset = 0;
    ConnectDevice selected_device = ConnectDevice::Ofx;
    bool presets_enabled = false;
    bool show_about_wnd = false;
    bool show_ss_settings_wnd = false;
    std::vector<std::pair<int, int>> capture_displays;
    int capture_display = 0;
    bool show_scale = true;
    int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    int capture_fps = 30;
    int menu_bar_height = 0;
    ConnectDevice device = ConnectDevice::None;
    ConnectDevice startup_connection = ConnectDevice::None;
    kwel::system::texture logo_texture;
    kwel::system::texture intro_texture;
    std::unique_ptr<CustomFontLoader> icon_font;
    std::shared_ptr<kwel::network::client_zmq> client;
    std::unique_ptr<ScreenCaptureSource, capture_source_deleter> capture_source;
    kwel::network::image_header frame_header;
    kwel::system::texture frame_texture;
    std::mutex actions_mutex;
    std::vector<std::function<void()>> actions;
    mem_pool pool;
    frame_handoff handoff;  // after the pool, which it gives slots back to
    std::vector<float> table_data;
    tintara_settings settings;
    tintara_scale_settings scale_settings;
    tintara engine;
    kwel::system::shader tintara_shader;
    kwel::system::texture mapping_texture;
    kwel::system::texture texel_texture;  // the texel records of table_data at the coded opacity
    kwel::system::texture result_texture;

    // Frames swapped in since construction (read by the benchmark and the tests).
    std::uint64_t frames_swapped = 0;
    // What result_texture holds: the frame (by swap count), the table and the settings it was coded with.
    // The pass runs again only when one of them changed.
    struct coded_state {
        std::uint64_t frame = 0, table = 0;
        float opacity = 0;
        std::int32_t mode = 0;
        int width = 0, height = 0;
        bool operator==(const coded_state&) const = default;
    };
    std::optional<coded_state> coded;
    std::uint64_t table_generation = 0;  // counts rebuild_tintara
    // Frames refused at the hand-off for a side beyond the texture limit.
    std::atomic<std::uint64_t> frames_too_large{0};

private:
    void draw_display();
    void draw_intro();
    void draw_menu(kwel::app& application);
    void add_display_menus(std::vector<menu>& bar);
    void draw_ss_settings_wnd();
    void refresh_capture_displays();
    void draw_error_msg();
    struct dialog_kind;
    void draw_message_dialog(const dialog_kind& kind);
    void choose_builtin_preset(int index);
    void choose_user_preset(int index);
    bool start_upload(const unsigned char* pixels, const kwel::network::image_header& header);
    // A received frame whose storage becomes the frame texture where it lies.
    struct adopted_frame {
        kwel::system::texture_desc desc;
        kwel::network::image_header header;
        std::shared_ptr<void> storage;
    };
    void show_adopted(adopted_frame frame);
    void swap_frame(kwel::system::texture texture, const kwel::network::image_header& header);
    void manage_memory();
    std::chrono::steady_clock::time_point last_memory_check{};
    frame_heap heap;
    // Main thread only: show_adopted is swapping frames in, and the newer frame that started meanwhile.
    bool swapping_adopted = false;
    std::optional<adopted_frame> catching_up;
};

}  // namespace qel
