// Headless window system: windows are rectangles, frames go to a null presenter, nothing is shown.
#include <MetalCPU/presenter.hpp>

#include <condition_variable>
#include <mutex>

#include "platform/appkit/window_system.h"

namespace appkit {

namespace {

// Keeps the state the model sets and hands it back unchanged. It has no listener, so it reports no
// moves, resizes or input.
class headless_window final : public native_window {
public:
    CGRect content_rect() const override { return m_rect; }
    void set_content_rect(CGRect rect) override { m_rect = rect; }
    void set_title(const std::string&) override {}
    void show(bool) override { m_visible = true; }
    void hide() override { m_visible = false; }
    void iconify() override {}
    // Maximizing and restoring change only this flag; m_rect keeps the rectangle set last.
    void restore() override { m_maximized = false; }
    void maximize() override { m_maximized = true; }
    bool is_maximized() const override { return m_maximized; }
    void set_fullscreen(bool) override {}
    void set_floating(bool) override {}
    void set_decorated(bool decorated) override { m_decorated = decorated; }
    bool is_visible() const override { return m_visible; }
    double titlebar_height() const override { return m_decorated ? 28.0 : 0.0; }
    double backing_scale() const override { return 1.0; }
    std::shared_ptr<mtl_cpu::Presenter> presenter() override { return m_presenter; }
    void show_frame() override {}

private:
    CGRect m_rect{};
    bool m_visible = false, m_maximized = false, m_decorated = true;
    // A real object, so presenter() is not null here and a view can be attached and drawn as
    // usual.
    std::shared_ptr<mtl_cpu::Presenter> m_presenter = std::make_shared<mtl_cpu::NullPresenter>();
};

// Replaces the event queue with a flag and a condition variable: wait_events() sleeps until wake()
// sets m_woken or the time is up.
class headless_window_system final : public window_system {
public:
    explicit headless_window_system(std::vector<screen_desc> screens) : m_screens(std::move(screens)) {
        // An empty list becomes one 1920x1080 screen. With y up from 0, the visible height of 1055
        // leaves 25 points out at the top.
        if (m_screens.empty()) {
            screen_desc s;
            s.frame = CGRectMake(0, 0, 1920, 1080);
            s.visible_frame = CGRectMake(0, 0, 1920, 1055);
            m_screens.push_back(s);
        }
    }
    const char* name() const override { return "headless"; }
    std::vector<screen_desc> screens() const override { return m_screens; }
    std::unique_ptr<native_window> create_window(native_window_listener*) override {
        return std::make_unique<headless_window>();
    }
    void wait_events(double timeout_seconds) override {
        // Returns without touching m_woken, so a pending wake is kept for the next call that
        // really waits.
        if (timeout_seconds <= 0) return;
        std::unique_lock lock(m_mutex);
        // The predicate ignores spurious wakeups and returns at once when wake() came before the
        // wait.
        m_cv.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return m_woken; });
        // Cleared under the lock; several wakes before this point count as one.
        m_woken = false;
    }
    void wake() override {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the waiter cannot miss it between testing the flag and going to
        // sleep.
        m_woken = true;
        m_cv.notify_one();
    }
    bool mouse_location(CGPoint&) const override { return false; }

private:
    std::vector<screen_desc> m_screens;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
};

}  // namespace

std::unique_ptr<window_system> make_headless_window_system(std::vector<screen_desc> screens) {
    return std::make_unique<headless_window_system>(std::move(screens));
}

}  // namespace appkit
