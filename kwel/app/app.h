// The abstract application that the application shell runs, its start-up record and the shell's
// operations that an application calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwel/system/texture.h"

namespace MTL {
class Device;
}

namespace kwel {

// Start-up record of a run; the text fields are borrowed until run returns.
struct app_settings {
    const char* title = nullptr;
    const char* log_path = nullptr;
    const char* imgui_log_path = "";
    const char* imgui_ini_path = "";
    bool load_unicode_font = false;
    bool load_polish_font = false;
    bool fullscreen = false;
    int32_t window_x = 10, window_y = 10;  // lower left of the content area, global points, y up
    int32_t window_w = 1280, window_h = 720;
    bool run_modal = false;
    uint8_t log_level = 0;
    bool enable_edr = false;
    bool enable_compute = false;
    bool gpu_capture = false;
    bool stay_on_top = false;
    bool high_priority = false;
    float small_font_factor = 0.0f;
    bool imgui_style_variant = true;
    float ui_scale = 0.0f;  // 0.5 or less means 1.0
    int32_t preferred_fps = 60;
    MTL::Device* metal_device = nullptr;
    bool use_os_menu = true;
    bool transparent_titlebar = false;
    bool secondary_window = true;
    bool detach_on_modal_close = false;
};

// Extended dynamic range of one screen.
struct edr_info {
    float max_potential_edr = 1.0f;
    float max_reference_edr = 1.0f;
    float max_edr = 1.0f;
    int32_t screen = 0;
};

// No graphics context is shared by this back end.
struct shared_ctx {
    void* context = nullptr;
    void* share_group = nullptr;
};

class app {
public:
    virtual ~app();

    // False ends run before any window exists.
    virtual bool on_entry() = 0;
    virtual void on_exit() = 0;
    virtual bool init() = 0;
    virtual void draw() = 0;
    virtual void draw_secondary();
    virtual void shutdown() = 0;

    // Frame rate while idle: 0.0 leaves the main window's frame rate unchanged.
    virtual double idle_wait_timeout_seconds() const;

    // Secondary window; the geometry text is "%d;%d;%d;%d;%d" (x, y, width, height, screen), empty
    // when none is stored.
    virtual void set_secondary_window_enabled(bool enabled);
    virtual void save_secondary_window_geometry(const std::string& geometry);
    virtual std::string get_secondary_window_geometry() const;
    virtual void save_secondary_window_open(bool open);
    virtual bool get_secondary_window_open() const;
    virtual void save_secondary_window_hide_titlebar(bool hide);
    virtual bool get_secondary_window_hide_titlebar() const;
    // Shell bodies; callable from any thread (they post to the main queue).
    virtual void request_secondary_window_open(bool open);
    virtual void apply_secondary_window_geometry();
    virtual void apply_secondary_window_decoration();

    virtual void sync_config_now();

    virtual void on_open_urls(std::vector<std::string> urls);
    virtual void on_file_drop(const std::vector<std::string>& paths, float x, float y);
    // accept keeps the value the shell gave it unless the application changes it.
    virtual void on_file_dropping(const std::vector<std::string>& paths, float x, float y, bool& accept);

    // Runs the application: a normal run ends the process when it ends; a modal run returns when its
    // window has closed. Call on the main thread. False when nothing could be opened (the application
    // refused its entry, no window system, a shell that could not start); the reason is logged, into the
    // settings' log file too when no logger ran yet.
    static bool run(app& application, const app_settings& settings);

    // Closes the window at the end of its next frame (of this frame when called inside draw); any thread.
    void quit();
    const char* backend_version() const;
    double get_frame_duration() const;
    double execution_time_ms();
    uint64_t get_frame_count() const;
    system::texture::pixel_format get_pixel_fmt();
    void set_colorspace(int32_t cs);
    std::string get_window_state() const;
    bool get_current_edr_info(edr_info& info);
    bool get_all_edr_info(std::vector<edr_info>& out);
    const void* get_window_handle() const;
    shared_ctx get_shared_ctx();
    void toggle_stay_on_top();
    bool is_stay_on_top() const;
    void toggle_fullscreen();
    bool is_fullscreen() const;
    const std::vector<std::string>& get_app_args() const;
    std::string get_app_url_args() const;
};

// Main window content size; the top-left corner stays where it is.
void app_set_window_content_size(int32_t w, int32_t h);
void app_get_window_content_size(int32_t& w, int32_t& h);

}  // namespace kwel
