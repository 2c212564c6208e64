// The application delegate of a normal run (main window, menu bar, secondary window actions) and the
// modal runner of a run inside a host process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"

namespace kwel::shell {

class AppViewController;

class AppDelegate final : public appkit::ApplicationDelegate {
public:
    // Builds the main window and calls the application's init; valid() is false without a device.
    AppDelegate();
    ~AppDelegate() override;  // the main window no longer owns the file dialogs
    bool valid() const { return window != nullptr; }

    void applicationWillFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
    void applicationDidBecomeActive() override;
    void applicationDidResignActive() override;
    void applicationOpenURLs(const std::vector<std::string>& urls) override;
    void applicationWillTerminate() override;

    void openSecondaryWindow();
    void closeSecondaryWindow();
    void toggleSecondaryWindow();
    void toggleSecondaryWindowTitleBar();
    bool validateMenuItem(appkit::MenuItem& item);

    // The in-window menu bar draws the menu model: the application menu before the application's own
    // menus, the Window menu after them.
    void drawMenuBarBefore();
    void drawMenuBarAfter();

    std::shared_ptr<appkit::Window> window;
    std::shared_ptr<AppViewController> controller;
    std::shared_ptr<appkit::Window> secondaryWindow;
    std::shared_ptr<AppViewController> secondaryViewController;
};

class ModalRunner {
public:
    // Builds the modal main window and calls the application's init; valid() is false without a device.
    ModalRunner();
    ~ModalRunner();  // the modal window no longer owns the file dialogs
    bool valid() const { return window != nullptr; }
    void runModal();

    std::shared_ptr<appkit::Window> window;
    std::shared_ptr<AppViewController> controller;
};

// Secondary-window helpers.
std::string secondary_window_geometry_string(appkit::Window* window);
void apply_secondary_window_titlebar_state(appkit::Window* window);
CGRect clamp_window_frame_to_screen(CGRect frame, std::optional<appkit::Screen> screen);
void save_secondary_window_geometry_now(appkit::Window* window);
// The index of the window's screen in the screen list; none when it is on no screen.
std::optional<int> screen_index_of(const appkit::Window* window);

// URL events: handed to the registered handler (normal runs only); false when none is registered.
bool deliver_url_event(const std::string& url);
// The Metal layer's colour space from a stored setting.
void apply_view_colorspace(MTK::View* view, int32_t cs);

}  // namespace kwel::shell
