// The application delegate of a normal run and the modal runner: main window, menu bar, termination.
#include "kwel/app/app_delegate.h"

#include <imgui.h>

#include <cctype>
#include <cerrno>

#include "kwel/app/app_view_controller.h"
#include "kwel/app/crossplatform_app.h"
#include "kwel/app/os_menu.h"
#include "kwel/app/shell_state.h"
#include "kwel/core/file_dialogs.h"
#include "kwel/core/logger.h"
#include "kwel/system/globals.h"
#include "kwel/system/system.h"

namespace kwel::shell {

namespace {
// Builds the main window of a normal or a modal run and keeps the menu bar as a model that ImGui
// draws. Both constructors make the controller first, then the window, publish it in g_main_wnd
// and as owner of the file dialogs, and only then call the application's init.
// applicationWillFinishLaunching installs the menu model in the shared application, from where the
// two draw methods read it back. Clicks and shortcuts both end in an item's click. On termination
// the delegate stops the runtime, if it is still up.
constexpr unsigned main_window_style = appkit::WindowStyleMaskTitled | appkit::WindowStyleMaskClosable |
                                       appkit::WindowStyleMaskMiniaturizable |
                                       appkit::WindowStyleMaskResizable;

void apply_transparent_titlebar(appkit::Window& w) {
    w.setTitlebarAppearsTransparent(true);
    w.setTitleVisibility(appkit::WindowTitleHidden);
    // Added to the existing bits, so the window stays titled and resizable while its content
    // reaches up under the title bar.
    w.setStyleMask(w.styleMask() | appkit::WindowStyleMaskFullSizeContentView);
    w.setMovable(true);
}

// The window that first-responder actions go to: the key window, else the main window.
appkit::Window* first_responder_window() {
    if (appkit::Window* key = appkit::Application::sharedApplication().keyWindow()) return key;
    // Null when there is no main window either, so callers test the result.
    return g_main_wnd.get();
}

// A window that goes away no longer owns the file dialogs (a later dialog would name a closed window).
void release_dialog_owner(const std::shared_ptr<appkit::Window>& window) {
    // Clears the owner only while it is still this window; an owner set since then by other code
    // stays.
    if (window && core::file_dialogs::get_default_parent_handle() == window.get())
        core::file_dialogs::set_default_parent_handle(nullptr);
}

// An empty key means no shortcut. The action text also goes into the ImGui label, where it tells
// items with equal titles apart.
std::shared_ptr<appkit::MenuItem> item(const std::string& title, const std::string& action,
                                       const std::string& key,
                                       std::function<void(appkit::MenuItem&)> handler) {
    auto made = std::make_shared<appkit::MenuItem>(title, action, key);
    made->setHandler(std::move(handler));
    return made;
}

std::string shortcut_text(const appkit::MenuItem& i) {
    if (i.keyEquivalent().empty()) return {};
    std::string key = i.keyEquivalent();
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    // For example, key "q" with the command flag gives "Ctrl+Q", and without the flag "Q".
    return (i.keyEquivalentModifierMask() & appkit::EventModifierFlagCommand ? "Ctrl+" : "") + key;
}

void draw_menu_items(appkit::Menu& menu) {
    for (long i = 0; i < menu.numberOfItems(); ++i) {
        appkit::MenuItem& entry = *menu.itemAtIndex(i);
        if (entry.isSeparatorItem()) {
            ImGui::Separator();
            continue;
        }
        // Runs before the title and state are read: a validator gets the item by non-const
        // reference, so what it changes there shows in this same pass.
        const bool enabled = entry.validate();
        // ImGui shows only the part before "##" but builds the item's ID from the whole text.
        const std::string label = entry.title() + "##" + entry.action();
        if (ImGui::MenuItem(label.c_str(), shortcut_text(entry).c_str(),
                            entry.state() == appkit::ControlStateValueOn, enabled))
            entry.click();
    }
}

// Key equivalents with the command (here Ctrl) modifier, while no text field takes the keys.
void run_key_equivalents(appkit::Menu& menu) {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyCtrl || io.WantTextInput) return;
    for (long i = 0; i < menu.numberOfItems(); ++i) {
        appkit::MenuItem& entry = *menu.itemAtIndex(i);
        if (entry.submenu()) run_key_equivalents(*entry.submenu());
        const std::string& key = entry.keyEquivalent();
        // Only single letters work as shortcuts; items with an empty key, such as Zoom, are passed
        // over here.
        if (key.size() != 1 || !std::isalpha(static_cast<unsigned char>(key[0]))) continue;
        // The false turns key repeat off, so holding the keys down clicks once. The validator is
        // asked only after the key matched, and a disabled item ignores its shortcut.
        if (ImGui::IsKeyPressed(std::toupper(static_cast<unsigned char>(key[0])), false) && entry.validate())
            entry.click();
    }
}
}  // namespace

AppDelegate::AppDelegate() {
    const app_settings& s = g_app_settings;
    controller = std::make_shared<AppViewController>(false);
    // Leaves window null, which is what valid() reports; init is not called and g_main_wnd keeps
    // its value.
    if (!controller->valid()) return;
    window = appkit::Window::create(CGRectMake(0, 0, 0, 0), main_window_style);
    // The settings describe the content area, so the frame is worked out from it and comes out
    // larger by the title bar.
    window->setFrame(
        window->frameRectForContentRect(CGRectMake(s.window_x, s.window_y, s.window_w, s.window_h)), true,
        false);
    window->setAcceptsMouseMovedEvents(true);
    window->setContentViewController(controller);
    window->setTitle(s.title ? s.title : "");
    if (s.transparent_titlebar) apply_transparent_titlebar(*window);
    window->makeKeyAndOrderFront();
    // Set before init, so that window calls the application makes from there, such as
    // app_set_window_content_size, find the window.
    g_main_wnd = window;
    core::file_dialogs::set_default_parent_handle(window.get());
    if (s.stay_on_top) window->setLevel(appkit::FloatingWindowLevel);
    if (s.fullscreen) {
        window->toggleFullScreen();
        // Kept in step by hand: is_fullscreen returns this flag and does not ask the window.
        g_fullscreen = true;
    }
    if (g_application) g_application->init();
    // Asked after init, which gives the application the chance to load its stored state first.
    if (s.secondary_window && g_application && g_application->get_secondary_window_open())
        openSecondaryWindow();
}

AppDelegate::~AppDelegate() {
    release_dialog_owner(window);
}

void AppDelegate::applicationWillFinishLaunching() {
    // The order matters: drawMenuBarBefore takes item 0 as the application menu, and
    // drawMenuBarAfter draws the items from 1 on.
    auto menubar = std::make_shared<appkit::Menu>();
    auto app_menu = std::make_shared<appkit::Menu>(program_invocation_short_name);
    app_menu->addItem(item(std::string("Quit ") + program_invocation_short_name, "terminate:", "q",
                           [](appkit::MenuItem&) { appkit::Application::sharedApplication().terminate(); }));
    auto app_item = std::make_shared<appkit::MenuItem>("", "", "");
    app_item->setSubmenu(app_menu);
    menubar->addItem(app_item);

    auto window_menu = std::make_shared<appkit::Menu>("Window");
    window_menu->addItem(item("Minmize", "miniaturize:", "m", [](appkit::MenuItem&) {
        // The window is looked up at the click, not when the menu is built, because the key window
        // changes during the run.
        if (appkit::Window* w = first_responder_window()) w->miniaturize();
    }));
    window_menu->addItem(item("Zoom", "performZoom:", "", [](appkit::MenuItem&) {
        if (appkit::Window* w = first_responder_window()) w->performZoom();
    }));
    window_menu->addItem(item("Show All", "arrangeInFront:", "", [](appkit::MenuItem&) {
        for (const auto& w : appkit::Application::sharedApplication().windows()) w->orderFront();
    }));
    if (g_app_settings.secondary_window) {
        window_menu->addItem(appkit::MenuItem::separatorItem());
        auto toggle = item("Open Secondary Window", "toggleSecondaryWindow:", "",
                           [this](appkit::MenuItem&) { toggleSecondaryWindow(); });
        // Both secondary window items share validateMenuItem, which receives the item and so can
        // tell them apart.
        toggle->setValidator([this](appkit::MenuItem& i) { return validateMenuItem(i); });
        window_menu->addItem(toggle);
        auto titlebar = item("Hide Secondary Window Title Bar", "toggleSecondaryWindowTitleBar:", "",
                             [this](appkit::MenuItem&) { toggleSecondaryWindowTitleBar(); });
        titlebar->setValidator([this](appkit::MenuItem& i) { return validateMenuItem(i); });
        window_menu->addItem(titlebar);
    }
    // Comes after the last addItem, since an item added later would miss the modifier. It gives
    // "m" the text "Ctrl+M".
    for (long i = 0; i < window_menu->numberOfItems(); ++i)
        window_menu->itemAtIndex(i)->setKeyEquivalentModifierMask(appkit::EventModifierFlagCommand);
    auto window_item = std::make_shared<appkit::MenuItem>("Window", "", "");
    window_item->setSubmenu(window_menu);
    menubar->addItem(window_item);
    appkit::Application::sharedApplication().setMainMenu(menubar);
    ImGui::OsMenuInitialize();
}

void AppDelegate::applicationDidBecomeActive() {
    system::set_app_backgrounded(false);
}
void AppDelegate::applicationDidResignActive() {
    system::set_app_backgrounded(true);
}

void AppDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
    if (g_application) g_application->on_open_urls(convertURLsToVector(urls));
}

void AppDelegate::applicationWillTerminate() {
    // Quit and SIGTERM skip the close sequence, but the runtime's threads are still stopped.
    if (!system::is_initialized()) return;
    // The order is needed: frames still in flight may use the frame resources, so they finish
    // before those are released, and the runtime goes last.
    if (controller) controller->waitForFramesInFlight();
    crossplatform_app::release_frame_resources();
    system::release();
}

void AppDelegate::drawMenuBarBefore() {
    auto menubar = appkit::Application::sharedApplication().mainMenu();
    if (!menubar || menubar->numberOfItems() < 1) return;
    // Runs before the bar is begun, so shortcuts work even when ImGui does not show the bar. It
    // covers the whole menu, so drawMenuBarAfter must not repeat it, or one key press would click
    // twice.
    run_key_equivalents(*menubar);
    // ImGui wants EndMainMenuBar only after a begin that returned true; the same holds for
    // BeginMenu and EndMenu.
    if (!ImGui::BeginMainMenuBar()) return;
    appkit::Menu* app_menu = menubar->itemAtIndex(0)->submenu();
    if (app_menu && ImGui::BeginMenu(app_menu->title().c_str())) {
        draw_menu_items(*app_menu);
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

void AppDelegate::drawMenuBarAfter() {
    auto menubar = appkit::Application::sharedApplication().mainMenu();
    // The item count is tested first, so the bar is not begun when there is nothing to add. A
    // second begin in the same frame appends to the bar that drawMenuBarBefore started.
    if (!menubar || menubar->numberOfItems() < 2 || !ImGui::BeginMainMenuBar()) return;
    for (long i = 1; i < menubar->numberOfItems(); ++i) {
        appkit::MenuItem& entry = *menubar->itemAtIndex(i);
        if (!entry.submenu()) continue;
        if (ImGui::BeginMenu(entry.title().c_str(), entry.isEnabled())) {
            draw_menu_items(*entry.submenu());
            ImGui::EndMenu();
        }
    }
    ImGui::EndMainMenuBar();
}

ModalRunner::ModalRunner() {
    const app_settings& s = g_app_settings;
    controller = std::make_shared<AppViewController>(false);
    if (!controller->valid()) return;
    // Unlike the main window it has no close or minimize button, and the position, size,
    // stay-on-top and full-screen settings are not applied here.
    window = appkit::Window::create(CGRectMake(0, 0, 0, 0),
                                    appkit::WindowStyleMaskTitled | appkit::WindowStyleMaskResizable);
    window->setTitle(s.title ? s.title : "");
    window->setAcceptsMouseMovedEvents(true);
    window->setRestorable(false);
    // The shared pointers own the window, so closing it must not release it as well.
    window->setReleasedWhenClosed(false);
    if (s.transparent_titlebar) apply_transparent_titlebar(*window);
    window->setContentViewController(controller);
    window->makeKeyAndOrderFront();
    g_main_wnd = window;
    core::file_dialogs::set_default_parent_handle(window.get());
    if (g_application) g_application->init();
}

ModalRunner::~ModalRunner() {
    release_dialog_owner(window);
}

void ModalRunner::runModal() {
    // Blocks until the modal session ends; without a window it returns at once.
    if (window) appkit::Application::sharedApplication().runModalForWindow(*window);
}

}  // namespace kwel::shell
