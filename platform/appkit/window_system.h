// The window system under the AppKit-shaped model: screens, native windows and their events. A headless
// implementation lives here; the GLFW one is a module loaded by name when the first window opens, so a
// process that never opens a window never loads GL, GLFW or X11.
#pragma once

#include <CoreGraphics/CGColorSpace.hpp>

#include <memory>
#include <string>
#include <vector>

namespace mtl_cpu {
class Presenter;
}

namespace appkit {

// One screen in global coordinates: points, origin at the lower left of the primary screen, y up.
struct screen_desc {
    CGRect frame{};
    CGRect visible_frame{};  // without the menu bar strip and panels
    double backing_scale = 1.0;
};

// What a native window reports; positions in points of its content, y from the top edge.
class native_window_listener {
public:
    virtual ~native_window_listener() = default;
    virtual void native_close_requested() {}
    virtual void native_moved() {}
    virtual void native_resized() {}
    virtual void native_focus_changed(bool /*focused*/) {}
    virtual void native_iconified(bool /*iconified*/) {}
    virtual void native_mouse_moved(double /*x*/, double /*y*/) {}
    virtual void native_mouse_button(int /*button*/, bool /*down*/, int /*click_count*/) {}
    virtual void native_scroll(double /*dx*/, double /*dy*/) {}
    virtual void native_key(int /*key*/, bool /*down*/, int /*modifiers*/) {}
    virtual void native_char(unsigned /*codepoint*/) {}
    // Files released over the window (this window system gives drops only at release).
    virtual void native_drop(const std::vector<std::string>& /*paths*/, double /*x*/, double /*y*/) {}
};

class native_window {
public:
    virtual ~native_window() = default;
    // Content rectangle in global coordinates (see screen_desc).
    virtual CGRect content_rect() const = 0;
    virtual void set_content_rect(CGRect rect) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void show(bool focus) = 0;
    virtual void hide() = 0;
    virtual void iconify() = 0;
    virtual void restore() = 0;
    virtual void maximize() = 0;
    virtual bool is_maximized() const = 0;
    // Full screen on the screen that holds most of the window; false restores the previous rectangle.
    virtual void set_fullscreen(bool fullscreen) = 0;
    virtual void set_floating(bool floating) = 0;
    virtual void set_decorated(bool decorated) = 0;
    virtual bool is_visible() const = 0;
    // Height of the title bar above the content, in points (0 when undecorated or unknown).
    virtual double titlebar_height() const = 0;
    virtual double backing_scale() const = 0;
    // Where the window's view presents its drawables.
    virtual std::shared_ptr<mtl_cpu::Presenter> presenter() = 0;
    // After a frame was drawn: shows the newest presented drawable (the main thread owns the context).
    virtual void show_frame() = 0;
};

class window_system {
public:
    virtual ~window_system() = default;
    virtual const char* name() const = 0;
    // Index 0 is the primary screen; never empty.
    virtual std::vector<screen_desc> screens() const = 0;
    virtual std::unique_ptr<native_window> create_window(native_window_listener* listener) = 0;
    // Waits up to timeout seconds (0: poll) for events and delivers them to the listeners.
    virtual void wait_events(double timeout_seconds) = 0;
    // Wakes a wait_events from any thread.
    virtual void wake() = 0;
    // The pointer in global coordinates, when known.
    virtual bool mouse_location(CGPoint& where) const = 0;
};

// Headless windows: rectangles kept as set, frames handed to a null presenter, no events.
std::unique_ptr<window_system> make_headless_window_system(std::vector<screen_desc> screens = {});

// The GLFW module by its file name (next to this program's libraries); null with a logged reason when
// the module is missing or no display can be opened. The reason is also handed back in `reason` when given.
std::unique_ptr<window_system> load_window_module(std::string* reason = nullptr);

// Entry point the module exports; fills error and answers null on failure.
using window_module_entry = window_system* (*)(std::string* error);
inline constexpr const char* window_module_file = "libplatform_appkit_window.so";
inline constexpr const char* window_module_symbol = "tintara_appkit_window_system";

}  // namespace appkit
