// The shell demo application: a menu bar, the interface extras' widgets and the ImGui demo window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwel/app/app.h"
#include "kwel/system/handles.h"

namespace shell_demo {

struct options {
    int64_t frames = 0;      // quit after this many frames (0: run until closed)
    std::string screenshot;  // PNG of the last frame through the shell's screenshot path
    bool secondary = false;  // open the secondary window at start
};

class demo_app final : public kwel::app {
public:
    explicit demo_app(options opts) : m_options(std::move(opts)) {}

    bool on_entry() override { return true; }
    bool init() override;
    void draw() override;
    void draw_secondary() override;
    void shutdown() override {}
    void on_exit() override {}

    // Whether the screenshot was asked for and written.
    bool screenshot_failed() const { return m_screenshot_failed; }

private:
    void draw_menu_bar();
    void draw_extras_window();
    void request_screenshot();

    options m_options;
    bool m_show_demo = true;
    bool m_toggle = true;
    bool m_checkbox = false;
    int m_slider = 40;
    float m_level = 0.5f;
    bool m_screenshot_pending = false;
    bool m_screenshot_done = false;
    bool m_screenshot_failed = false;
    std::vector<uint8_t> m_pixels;
};

}  // namespace shell_demo
