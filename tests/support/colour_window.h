// An unmanaged X window filled with one colour by the server itself (tests link xcb to use it).
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace test_support {

class colour_window {
public:
    // A window at (x, y) on the display named by $DISPLAY, filled with the 24-bit pixel `rgb`.
    colour_window(int x, int y, int width, int height, uint32_t rgb) {
        // A busy server may reset a connection during its set-up: try a few times.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (conn_) xcb_disconnect(conn_);
            conn_ = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(conn_)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (xcb_connection_has_error(conn_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        const uint32_t values[] = {rgb, 1};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, window_);
        raise();
    }
    ~colour_window() { xcb_disconnect(conn_); }
    colour_window(const colour_window&) = delete;
    colour_window& operator=(const colour_window&) = delete;

    bool ok() const { return window_ != 0; }

    // Puts the window above any other and waits until the server has done it.
    void raise() {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;
};

}  // namespace test_support
