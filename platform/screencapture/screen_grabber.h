// Stands in for the system's screen list and window-list image: X11 screens and root-window captures.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kwel::platform::screencapture {

// One screen in the root window's coordinates, in pixels.
struct screen_frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A captured image as the X server gives it: per pixel blue, green, red, then padding or alpha.
struct image_view {
    const uint8_t* bytes = nullptr;
    int width = 0;
    int height = 0;
    int bytes_per_row = 0;
    int bytes_per_pixel = 0;
    bool has_alpha = false;  // false: the fourth byte is padding, not alpha
};

// One connection to the display named by $DISPLAY, opened on first use, kept across captures and reopened
// after a failure. Safe to call from several threads, meant for one capture thread. A failure is logged
// once when the state changes, not on every call.
class screen_grabber {
public:
    screen_grabber();
    ~screen_grabber();
    screen_grabber(const screen_grabber&) = delete;
    screen_grabber& operator=(const screen_grabber&) = delete;

    // The screens in Xinerama's order, or one screen of the root window's size when Xinerama is not
    // active; empty when the display cannot be opened (after a few attempts).
    std::vector<screen_frame> screens();

    // Captures the rectangle of the root window through MIT-SHM (a plain image request when the
    // extension is missing). On success `out` views bytes that stay valid until the next capture or the
    // grabber's end. Fails for an empty rectangle, one outside the root window, or a pixel layout other
    // than 8-bit blue, green, red in 3 or 4 bytes.
    bool capture(int x, int y, int width, int height, image_view& out);

private:
    struct connection;
    std::unique_ptr<connection> connection_;
};

}  // namespace kwel::platform::screencapture
