// The window module: native windows, screens and events on GLFW; frames are shown by the window presenter
// of platform_metal_window. Built as its own shared object and loaded by name, so only processes that open
// a window load GL, GLFW and X11.
#include <MetalCPU/presenter.hpp>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>

#include "platform/appkit/window_system.h"

namespace appkit {

namespace {

// Height of the primary monitor: GLFW measures y down from its top, the model up from its bottom.
double primary_height() {
    GLFWmonitor* primary = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = primary ? glfwGetVideoMode(primary) : nullptr;
    // With no monitor or video mode, 1080 matches the height of the fallback screen in screens(),
    // so flipped coordinates still agree with the reported screen.
    return mode ? mode->height : 1080.0;
}

// Ties one GLFW window to one model window. GLFW callbacks run during wait_events() and are passed
// on to the listener, while calls from the model go straight to GLFW. The object owns the handle
// and destroys it, and the listener has to outlive it.
class glfw_window final : public native_window {
public:
    glfw_window(GLFWwindow* window, native_window_listener* listener)
        : m_window(window), m_listener(listener) {
        // GLFW takes plain function pointers, so the lambdas below capture nothing and find their
        // object through this pointer. It has to be set before any callback can run, and the
        // object must stay at this address.
        glfwSetWindowUserPointer(window, this);
        glfwMakeContextCurrent(window);
        // The swap interval belongs to the current context, so the context is made current first.
        // Zero means a swap does not wait for the display's refresh; Window::drawIfDue() does the
        // pacing.
        glfwSwapInterval(0);
        m_presenter = std::shared_ptr<mtl_cpu::WindowPresenter>(mtl_cpu::make_window_presenter(window));
        glfwSetWindowCloseCallback(window, [](GLFWwindow* w) {
            glfwSetWindowShouldClose(w, GLFW_FALSE);  // the model decides whether the window closes
            self(w)->m_listener->native_close_requested();
        });
        glfwSetWindowPosCallback(window,
                                 [](GLFWwindow* w, int, int) { self(w)->m_listener->native_moved(); });
        glfwSetWindowSizeCallback(window,
                                  [](GLFWwindow* w, int, int) { self(w)->m_listener->native_resized(); });
        glfwSetWindowFocusCallback(
            window, [](GLFWwindow* w, int focused) { self(w)->m_listener->native_focus_changed(focused); });
        glfwSetWindowIconifyCallback(
            window, [](GLFWwindow* w, int iconified) { self(w)->m_listener->native_iconified(iconified); });
        glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
            // Remembered because GLFW's drop callback carries no position; native_drop gets the
            // last position stored here.
            self(w)->m_cursor_x = x, self(w)->m_cursor_y = y;
            self(w)->m_listener->native_mouse_moved(x, y);
        });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
            self(w)->mouse_button(button, action == GLFW_PRESS);
        });
        glfwSetScrollCallback(
            window, [](GLFWwindow* w, double dx, double dy) { self(w)->m_listener->native_scroll(dx, dy); });
        glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
            // Repeats of keys GLFW cannot name are dropped, but their press and release still
            // pass. For other keys a repeat reaches the listener as another key down, since only
            // GLFW_RELEASE counts as up.
            if (action != GLFW_REPEAT || key != GLFW_KEY_UNKNOWN)
                self(w)->m_listener->native_key(key, action != GLFW_RELEASE, mods);
        });
        glfwSetCharCallback(window, [](GLFWwindow* w, unsigned c) { self(w)->m_listener->native_char(c); });
        glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
            // The paths are copied because GLFW's strings are valid only until the callback
            // returns. A negative count is treated as an empty list.
            std::vector<std::string> list(paths, paths + std::max(count, 0));
            self(w)->m_listener->native_drop(list, self(w)->m_cursor_x, self(w)->m_cursor_y);
        });
    }
    ~glfw_window() override {
        // This reference is released first, so that when it is the last one the presenter is torn
        // down while its window and context still exist.
        m_presenter.reset();
        glfwDestroyWindow(m_window);
    }

    CGRect content_rect() const override {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetWindowPos(m_window, &x, &y);
        glfwGetWindowSize(m_window, &w, &h);
        // Flips the y axis and moves the origin from the top left to the bottom left corner. On a
        // 1080-high primary monitor, a window at y 100 with height 480 has its lower edge at 580,
        // so its model y is 500.
        return CGRectMake(x, primary_height() - (y + h), w, h);
    }
    void set_content_rect(CGRect r) override {
        // Fractions are cut off and the result is kept at 1 or more, so a width of 0.6 becomes 1
        // and not 0.
        const int w = std::max(1, static_cast<int>(r.size.width)),
                  h = std::max(1, static_cast<int>(r.size.height));
        glfwSetWindowSize(m_window, w, h);
        // The inverse of content_rect(): model y 500 with height 480 gives 1080 - 980 = 100. Using
        // the already rounded h keeps the lower edge where the model put it.
        glfwSetWindowPos(m_window, static_cast<int>(r.origin.x),
                         static_cast<int>(primary_height() - (r.origin.y + h)));
    }
    void set_title(const std::string& title) override { glfwSetWindowTitle(m_window, title.c_str()); }
    void show(bool focus) override {
        // GLFW reads this attribute when it shows the window, so it must be set before
        // glfwShowWindow.
        glfwSetWindowAttrib(m_window, GLFW_FOCUS_ON_SHOW, focus ? GLFW_TRUE : GLFW_FALSE);
        glfwShowWindow(m_window);
    }
    void hide() override { glfwHideWindow(m_window); }
    void iconify() override { glfwIconifyWindow(m_window); }
    void restore() override { glfwRestoreWindow(m_window); }
    void maximize() override { glfwMaximizeWindow(m_window); }
    bool is_maximized() const override { return glfwGetWindowAttrib(m_window, GLFW_MAXIMIZED); }
    void set_fullscreen(bool fullscreen) override {
        // GLFW reports a monitor only for a full-screen window, so this compares the request with
        // the real state. Without the early return, a second request to enter would overwrite
        // m_saved with the full-screen rectangle.
        if (fullscreen == (glfwGetWindowMonitor(m_window) != nullptr)) return;
        if (fullscreen) {
            // Saved in GLFW's own coordinates, y down, so leaving full screen can hand the values
            // back without a flip.
            glfwGetWindowPos(m_window, &m_saved[0], &m_saved[1]);
            glfwGetWindowSize(m_window, &m_saved[2], &m_saved[3]);
            GLFWmonitor* monitor = glfwGetPrimaryMonitor();
            const GLFWvidmode* mode = glfwGetVideoMode(monitor);
            glfwSetWindowMonitor(m_window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        } else {
            // A null monitor means windowed mode, where GLFW ignores the refresh rate.
            glfwSetWindowMonitor(m_window, nullptr, m_saved[0], m_saved[1], m_saved[2], m_saved[3], 0);
        }
    }
    void set_floating(bool floating) override { glfwSetWindowAttrib(m_window, GLFW_FLOATING, floating); }
    void set_decorated(bool decorated) override { glfwSetWindowAttrib(m_window, GLFW_DECORATED, decorated); }
    bool is_visible() const override { return glfwGetWindowAttrib(m_window, GLFW_VISIBLE); }
    double titlebar_height() const override {
        int top = 0;
        glfwGetWindowFrameSize(m_window, nullptr, &top, nullptr, nullptr);
        return top;
    }
    double backing_scale() const override {
        float sx = 1, sy = 1;
        glfwGetWindowContentScale(m_window, &sx, &sy);
        // The horizontal scale stands for both axes, and a value of zero or less becomes 1.0.
        return sx > 0 ? sx : 1.0;
    }
    std::shared_ptr<mtl_cpu::Presenter> presenter() override { return m_presenter; }
    void show_frame() override {
        if (m_presenter) m_presenter->show();
    }

private:
    static glfw_window* self(GLFWwindow* w) { return static_cast<glfw_window*>(glfwGetWindowUserPointer(w)); }

    void mouse_button(int button, bool down) {
        int clicks = 1;
        if (down) {
            const auto now = std::chrono::steady_clock::now();
            // A press continues the series when it is the same button within 500 ms of the press
            // before, not of the first one. Presses at 0, 300 and 700 ms count 1, 2, 3; one at
            // 1300 ms starts again at 1. The initial m_last_button of -1 matches no button, so the
            // first press counts 1.
            if (button == m_last_button && now - m_last_press < std::chrono::milliseconds(500))
                clicks = m_clicks + 1;
            m_last_button = button, m_last_press = now, m_clicks = clicks;
        }
        // A release is reported with a click count of 1, whatever its press had.
        m_listener->native_mouse_button(button, down, clicks);
    }

    GLFWwindow* m_window;
    native_window_listener* m_listener;
    std::shared_ptr<mtl_cpu::WindowPresenter> m_presenter;  // null when the presenter module is missing
    double m_cursor_x = 0, m_cursor_y = 0;
    int m_saved[4] = {};
    int m_last_button = -1, m_clicks = 0;
    std::chrono::steady_clock::time_point m_last_press{};
};

// Created only after glfwInit has succeeded. The destructor shuts GLFW down, which also destroys
// windows still open, so each glfw_window must be gone before this object.
class glfw_window_system final : public window_system {
public:
    ~glfw_window_system() override { glfwTerminate(); }
    const char* name() const override { return "glfw"; }

    std::vector<screen_desc> screens() const override {
        std::vector<screen_desc> out;
        int count = 0;
        // GLFW lists the primary monitor first, which makes it screen 0 of the model.
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        const double top = primary_height();
        for (int i = 0; i < count; ++i) {
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
            int x = 0, y = 0, wx = 0, wy = 0, ww = 0, wh = 0;
            glfwGetMonitorPos(monitors[i], &x, &y);
            glfwGetMonitorWorkarea(monitors[i], &wx, &wy, &ww, &wh);
            float sx = 1, sy = 1;
            glfwGetMonitorContentScale(monitors[i], &sx, &sy);
            screen_desc s;
            // All monitors are flipped against the primary's height, so they share one global
            // space. A 1200-high monitor at y 0 beside a 1080-high primary gets the origin y 1080
            // - 1200 = -120.
            s.frame = CGRectMake(x, top - (y + mode->height), mode->width, mode->height);
            s.visible_frame = CGRectMake(wx, top - (wy + wh), ww, wh);
            s.backing_scale = sx > 0 ? sx : 1.0;
            out.push_back(s);
        }
        // The model gets at least one screen, even when GLFW reports no monitor.
        if (out.empty()) out.push_back({CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1080), 1.0});
        return out;
    }

    std::unique_ptr<native_window> create_window(native_window_listener* listener) override {
        // Hints stay set between calls in GLFW, so they are reset before the ones needed here are
        // chosen.
        glfwDefaultWindowHints();
        // The window starts hidden, so Window::create() can place it before show() makes it
        // visible.
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        GLFWwindow* window = glfwCreateWindow(640, 480, "", nullptr, nullptr);
        if (!window) return nullptr;
        auto made = std::make_unique<glfw_window>(window, listener);
        // Returning here destroys the new glfw_window and its GLFW window with it. The model then
        // runs without a native window.
        if (!made->presenter()) return nullptr;  // no presenter module: logged where it was looked up
        return made;
    }

    void wait_events(double timeout_seconds) override {
        // A timeout of zero or less handles the events already queued and returns without
        // blocking. In both branches the window callbacks run inside this call.
        if (timeout_seconds > 0)
            glfwWaitEventsTimeout(timeout_seconds);
        else
            glfwPollEvents();
    }
    // GLFW allows this call from other threads; it ends a wait_events() that is blocking.
    void wake() override { glfwPostEmptyEvent(); }
    bool mouse_location(CGPoint&) const override { return false; }
};

}  // namespace

}  // namespace appkit

// C linkage and default visibility keep the symbol findable by its plain name in the shared
// object. The caller owns the returned object; on failure the result is null and the reason goes
// to `error` when given.
extern "C" __attribute__((visibility("default"))) appkit::window_system* tintara_appkit_window_system(
    std::string* error) {
    glfwSetErrorCallback(nullptr);
    if (!glfwInit()) {
        const char* text = nullptr;
        glfwGetError(&text);
        // The text is copied because GLFW owns the string and may replace it on a later error.
        if (error) *error = text ? text : "glfwInit failed";
        return nullptr;
    }
    return new appkit::glfw_window_system();
}
