// The shared application of the AppKit-shaped model: the normal run loop and the modal loop, the window
// list and key window, the main menu, the delegate, and a signal self-pipe drained by the loop. Each turn
// of the loop waits for window events until the next view frame is due, drains the main dispatch queue
// and draws the views whose frame is due.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/menu.h"
#include "platform/appkit/window.h"
#include "platform/appkit/window_system.h"

namespace appkit {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    virtual void applicationDidBecomeActive() {}
    virtual void applicationDidResignActive() {}
    virtual void applicationOpenURLs(const std::vector<std::string>&) {}
    // The loop has ended through terminate; the process ends after it.
    virtual void applicationWillTerminate() {}
};

enum ApplicationActivationPolicy : int {
    ApplicationActivationPolicyRegular = 0,
    ApplicationActivationPolicyAccessory = 1,
    ApplicationActivationPolicyProhibited = 2,
};

class Application {
public:
    static Application& sharedApplication();

    // The window system: the GLFW module, loaded on first use unless one was set; null (logged) when
    // it cannot start.
    window_system* windowSystem();
    // Why windowSystem() answered null; empty while none failed.
    const std::string& windowSystemError() const { return m_system_error; }
    // Replaces the window system (headless runs, tests); the previous one must have no windows left.
    void setWindowSystem(std::unique_ptr<window_system> system);

    ApplicationDelegate* delegate() const { return m_delegate; }
    void setDelegate(ApplicationDelegate* delegate) { m_delegate = delegate; }

    // Runs until terminate: finishes launching (the delegate builds its menus), then the loop; when the
    // loop ends the delegate hears applicationWillTerminate and the process exits with status 0 (unless
    // setTerminateExits(false), for tests).
    void run();
    void terminate();
    void setTerminateExits(bool exits) { m_terminate_exits = exits; }
    bool isRunning() const { return m_running; }

    // Runs the loop until stopModal; the window is made key first.
    long runModalForWindow(Window& window);
    void stopModal();
    bool isModal() const { return m_modal_depth > 0; }

    std::shared_ptr<Menu> mainMenu() const { return m_main_menu; }
    void setMainMenu(std::shared_ptr<Menu> menu) { m_main_menu = std::move(menu); }

    // No activation policy here: answered and logged, never changed.
    int activationPolicy() const { return ApplicationActivationPolicyRegular; }
    bool setActivationPolicy(int policy);
    void activateIgnoringOtherApps(bool) {}
    bool isActive() const { return m_active; }

    const std::vector<std::shared_ptr<Window>>& windows() const { return m_windows; }
    Window* keyWindow() const { return m_key_window; }
    Window* mainWindow() const { return m_key_window ? m_key_window : nullptr; }

    // Draw views back to back instead of at their frame rate (benchmarks).
    void setFramePacing(bool paced) { m_paced = paced; }

    // A read end that the loop drains; the callback runs on the main thread when bytes arrived.
    void addReadSource(int fd, std::function<void()> callback);
    void removeReadSource(int fd);

    // One turn of the loop, waiting at most max_wait seconds (tests drive the loop with this).
    void runOnce(double max_wait = 0.1);

    // The window list's part (windows call these).
    void windowOpened(const std::shared_ptr<Window>& window);
    void windowClosed(Window& window);
    void windowBecameKey(Window* window);

private:
    Application() = default;
    void loop_until(const bool& stop);
    void poll_read_sources();

    std::unique_ptr<window_system> m_system;
    bool m_system_failed = false;
    std::string m_system_error;
    ApplicationDelegate* m_delegate = nullptr;
    std::shared_ptr<Menu> m_main_menu;
    std::vector<std::shared_ptr<Window>> m_windows;
    Window* m_key_window = nullptr;
    bool m_running = false, m_stop = false, m_terminate_exits = true, m_active = false, m_paced = true;
    int m_modal_depth = 0;
    bool m_modal_stop = false;
    struct read_source {
        int fd;
        std::function<void()> callback;
    };
    std::vector<read_source> m_sources;
};

}  // namespace appkit
