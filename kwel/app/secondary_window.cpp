// The secondary window: opening (restored from its geometry text or placed beside the main window),
// title-bar state, menu validation, and the window events that save its geometry.
#include <MetalKit/MTKView.hpp>

#include "kwel/app/app_delegate.h"
#include "kwel/app/app_view_controller.h"
#include "kwel/app/shell_rules.h"
#include "kwel/app/shell_state.h"
#include "kwel/core/logger.h"
#include "kwel/system/globals.h"
#include "platform/dispatch/main_queue.h"

namespace kwel::shell {

namespace {
// Opens one extra window, keeps its geometry text up to date and lets the menu drive it. Opening
// goes in two steps: openSecondaryWindow sets up the window and its controller, then a block
// posted to the main queue settles the frame and saves it. In between, secondaryRestoreInProgress
// keeps the move and resize handlers from saving passing frames. The geometry is stored as a
// content rectangle, so each save and restore converts between content and frame under the
// window's current style. The window events also adjust frame pacing and the backgrounded state,
// with separate paths for the main and the secondary window.
constexpr unsigned secondary_style = 15;  // titled, closable, miniaturizable, resizable

std::optional<appkit::Screen> main_window_screen() {
    return g_main_wnd ? g_main_wnd->screen() : std::nullopt;
}

void redraw_main_view() {
    if (!g_main_wnd || !g_main_wnd->contentViewController()) return;
    if (MTK::View* v = g_main_wnd->contentViewController()->mtkView()) v->setNeedsDisplay(true);
}
}  // namespace

// Empty both for a null window and for one that is on no screen; the caller picks the substitute.
std::optional<int> screen_index_of(const appkit::Window* window) {
    if (!window) return std::nullopt;
    auto s = window->screen();
    if (!s) return std::nullopt;
    return s->index();
}

std::string secondary_window_geometry_string(appkit::Window* window) {
    if (!window) return {};
    // The content rectangle is saved, not the frame, to match the conversion back in
    // openSecondaryWindow. Content of 800 by 600 at (100, 200) on screen 1 is stored as
    // "100;200;800;600;1"; a window without a screen is stored with screen 0.
    const CGRect content = window->contentRectForFrameRect(window->frame());
    return format_geometry(content, screen_index_of(window).value_or(0));
}

// Reads the stored setting, so a toggle must save the new value before calling this. Without an
// application object the title bar is shown.
void apply_secondary_window_titlebar_state(appkit::Window* window) {
    if (!window) return;
    const bool hidden = g_application && g_application->get_secondary_window_hide_titlebar();
    window->setTitleVisibility(hidden ? appkit::WindowTitleHidden : appkit::WindowTitleVisible);
    window->setTitlebarAppearsTransparent(hidden);
    const unsigned style = window->styleMask();
    // Only the full-size-content bit changes; the other style bits keep their values.
    window->setStyleMask(hidden ? style | appkit::WindowStyleMaskFullSizeContentView
                                : style & ~unsigned(appkit::WindowStyleMaskFullSizeContentView));
    window->setStandardWindowButtonsHidden(hidden);
}

// Falls back to the main screen when none is given. With no screen at all the frame comes back
// unchanged, as there is nothing to fit it to.
CGRect clamp_window_frame_to_screen(CGRect frame, std::optional<appkit::Screen> screen) {
    if (!screen) screen = appkit::Screen::mainScreen();
    if (!screen) return frame;
    return clamp_frame_to_visible(frame, screen->visibleFrame());
}

void save_secondary_window_geometry_now(appkit::Window* window) {
    if (!window || !g_application) return;
    const std::string geometry = secondary_window_geometry_string(window);
    core::log()->info("secondary_window: save after decoration change {}", geometry);
    g_application->save_secondary_window_geometry(geometry);
    g_application->sync_config_now();
}

void AppDelegate::openSecondaryWindow() {
    // There is at most one secondary window: a second request brings the open one to the front.
    if (g_secondary_wnd) {
        g_secondary_wnd->makeKeyAndOrderFront();
        return;
    }
    auto vc = std::make_shared<AppViewController>(true);
    secondaryViewController = vc;
    // Must be set before the window gets its frame and delegate, since the handlers would
    // otherwise write passing positions over the saved geometry. The posted block clears it.
    vc->secondaryRestoreInProgress = true;
    auto w = appkit::Window::create(CGRectMake(0, 0, 0, 0), secondary_style);
    secondaryWindow = w;
    w->setRestorable(false);
    // Comes before the content and frame conversions below, because their result depends on
    // whether the title bar takes up space.
    apply_secondary_window_titlebar_state(w.get());

    const std::string text = g_application ? g_application->get_secondary_window_geometry() : std::string();
    core::log()->info("secondary_window: read geometry from config: '{}'", text);
    bool restored = false;
    CGRect frame{};
    if (!text.empty()) {
        const geometry_parse parsed = parse_geometry(text);
        if (parsed.valid) {
            const window_geometry& g = parsed.geometry;
            core::log()->info("secondary_window: parsed geometry x={} y={} w={} h={} screen={}", g.x, g.y,
                              g.w, g.h, g.screen);
            frame = w->frameRectForContentRect(CGRectMake(g.x, g.y, g.w, g.h));
            auto screen = main_window_screen();
            const auto screens = appkit::Screen::screens();
            // A saved index counts only while that screen exists. With one screen attached, index
            // 1 fails the test 1 < 1 and the main window's screen is used; the clamp then brings
            // the frame into view there.
            if (g.screen >= 0 && g.screen < int(screens.size())) screen = screens[size_t(g.screen)];
            frame = clamp_window_frame_to_screen(frame, screen);
            restored = true;
        } else {
            core::log()->warn("secondary_window: failed to parse geometry (parsed {} fields, w={} h={})",
                              parsed.fields, parsed.geometry.w, parsed.geometry.h);
        }
    }
    if (!restored) {
        core::log()->info("secondary_window: using default position (no saved geometry)");
        const CGRect m = g_main_wnd ? g_main_wnd->contentRectForFrameRect(g_main_wnd->frame()) : CGRect{};
        // The default place is 32 points to the right of the main window's content, at the same
        // size: content at x 100 and 800 wide puts the new one at x 932. The clamp moves it back
        // if the screen ends earlier.
        const CGRect content =
            CGRectMake(m.origin.x + m.size.width + 32, m.origin.y, m.size.width, m.size.height);
        frame = clamp_window_frame_to_screen(w->frameRectForContentRect(content), main_window_screen());
    }
    // Taken from the clamped frame, and before the controller is attached, so the controller has
    // the size from the start.
    vc->secondaryInitialContentSize = w->contentRectForFrameRect(frame).size;
    vc->hasSecondaryInitialContentSize = true;
    w->setFrame(frame, true, false);
    core::log()->info("secondary_window: restored={} frame=({}, {}, {}, {})", restored, frame.origin.x,
                      frame.origin.y, frame.size.width, frame.size.height);

    w->setAcceptsMouseMovedEvents(true);
    w->setContentViewController(vc);
    w->setDelegate(vc.get());
    w->setTitle(std::string(g_app_settings.title ? g_app_settings.title : "") + " (Secondary)");
    w->setLevel(g_stay_on_top ? appkit::FloatingWindowLevel : appkit::NormalWindowLevel);
    w->orderFront();

    // Runs on a later turn of the main queue, after the window has been attached and ordered in.
    // The frame is captured by value, and the window is tested again because it may have gone by
    // then.
    platform::dispatch::post_main([this, frame, restored] {
        if (!secondaryWindow) return;
        if (restored) {
            // zoom is a toggle, so it is called only on a zoomed window; the wanted frame is then
            // set once more.
            if (secondaryWindow->isZoomed()) {
                core::log()->info("secondary_window: unzoom after restore");
                secondaryWindow->zoom();
            }
            secondaryWindow->setFrame(frame, true, false);
            core::log()->info("secondary_window: reapply frame=({}, {}, {}, {})", frame.origin.x,
                              frame.origin.y, frame.size.width, frame.size.height);
        }
        // Cleared only after the last setFrame, so that call is not saved by the handlers. The
        // save below then reads the window itself and records the frame it really has.
        if (secondaryViewController) secondaryViewController->secondaryRestoreInProgress = false;
        const std::string geometry = secondary_window_geometry_string(secondaryWindow.get());
        core::log()->info("secondary_window: save after open {}", geometry);
        if (g_application) {
            g_application->save_secondary_window_geometry(geometry);
            g_application->sync_config_now();
        }
    });

    g_secondary_wnd = w;
    if (g_application) {
        g_application->set_secondary_window_enabled(true);
        g_application->save_secondary_window_open(true);
    }
}

void AppDelegate::closeSecondaryWindow() {
    if (g_secondary_wnd) g_secondary_wnd->performClose();
}

void AppDelegate::toggleSecondaryWindow() {
    if (g_secondary_wnd)
        closeSecondaryWindow();
    else
        openSecondaryWindow();
}

// The setting is flipped first because the title-bar function reads it back. With no window open,
// only the setting is written.
void AppDelegate::toggleSecondaryWindowTitleBar() {
    if (!g_application) return;
    g_application->save_secondary_window_hide_titlebar(!g_application->get_secondary_window_hide_titlebar());
    if (g_secondary_wnd) {
        // The outer frame is held and the content area changes instead. With a title bar of 28
        // points, a frame 628 high has 600 points of content when the bar shows and 628 when it is
        // hidden, so the geometry is saved again.
        const CGRect keep = g_secondary_wnd->frame();
        apply_secondary_window_titlebar_state(g_secondary_wnd.get());
        g_secondary_wnd->setFrame(keep, true, false);
        save_secondary_window_geometry_now(g_secondary_wnd.get());
    } else {
        g_application->sync_config_now();
    }
}

// Items are recognised by their action text, which must match the menu's set-up exactly. Other
// items pass through unchanged, and the result leaves each item enabled.
bool AppDelegate::validateMenuItem(appkit::MenuItem& item) {
    if (item.action() == "toggleSecondaryWindow:") {
        item.setTitle(g_secondary_wnd ? "Close Secondary Window" : "Open Secondary Window");
    } else if (item.action() == "toggleSecondaryWindowTitleBar:") {
        const bool hidden = g_application && g_application->get_secondary_window_hide_titlebar();
        item.setState(hidden ? appkit::ControlStateValueOn : appkit::ControlStateValueOff);
    }
    return true;
}

// Window events of the controllers.
void AppViewController::windowWillStartLiveResize(appkit::Window&) {
    // A live resize of either window wakes the main view, which may be paused, so that it goes on
    // drawing during the drag.
    g_window_interaction_active = true;
    if (g_main_wnd && g_main_wnd->contentViewController()) {
        if (MTK::View* v = g_main_wnd->contentViewController()->mtkView()) {
            v->setPaused(false);
            v->setPreferredFramesPerSecond(m_preferred_fps);
            v->setNeedsDisplay(true);
        }
    }
}

void AppViewController::windowDidEndLiveResize(appkit::Window& w) {
    // Cleared ahead of the early return, since the main window's resize sets the flag too and
    // would leave it on.
    g_window_interaction_active = false;
    if (!m_secondary || !g_application || secondaryRestoreInProgress) return;
    const std::string geometry = secondary_window_geometry_string(&w);
    core::log()->info("secondary_window: save after resize {}", geometry);
    g_application->save_secondary_window_geometry(geometry);
    g_application->sync_config_now();
}

void AppViewController::windowDidMove(appkit::Window& w) {
    // Only the secondary window's geometry is kept, and not while it is being restored. This
    // handler saves without syncing the configuration, as moves can arrive in quick succession.
    if (!m_secondary || !g_application || secondaryRestoreInProgress) return;
    const std::string geometry = secondary_window_geometry_string(&w);
    core::log()->info("secondary_window: save on move {}", geometry);
    g_application->save_secondary_window_geometry(geometry);
    redraw_main_view();
}

// Saves at each size step; the sync follows once, when the live resize ends.
void AppViewController::windowDidResize(appkit::Window& w) {
    if (!m_secondary || !g_application || secondaryRestoreInProgress) return;
    const std::string geometry = secondary_window_geometry_string(&w);
    core::log()->info("secondary_window: save on resize {}", geometry);
    g_application->save_secondary_window_geometry(geometry);
}

void AppViewController::windowDidBecomeKey(appkit::Window&) {
    core::log()->info("windowDidBecomeKey: isSecondary={}", int(m_secondary));
    if (m_secondary) return updateSecondaryWindowFramePacing();
    // The backgrounded state is cleared before the pacing is updated, and the redraw request comes
    // last.
    system::set_app_backgrounded(false);
    updateMainWindowFramePacing();
    if (m_view) m_view->mtk()->setNeedsDisplay(true);
}

void AppViewController::windowDidResignKey(appkit::Window&) {
    core::log()->info("windowDidResignKey: isSecondary={}", int(m_secondary));
    if (m_secondary) return updateSecondaryWindowFramePacing();
    // Losing key status to another window of this application, such as the secondary one, leaves
    // the application active and does not count as going to the background.
    if (!appkit::Application::sharedApplication().isActive()) system::set_app_backgrounded(true);
    updateMainWindowFramePacing();
}

void AppViewController::windowDidMiniaturize(appkit::Window&) {
    core::log()->info("windowDidMiniaturize: isSecondary={}", int(m_secondary));
    // A miniaturized secondary window stops drawing; the main window is not paused here.
    if (m_secondary && m_view) m_view->mtk()->setPaused(true);
}

void AppViewController::windowDidDeminiaturize(appkit::Window&) {
    core::log()->info("windowDidDeminiaturize: isSecondary={}", int(m_secondary));
    // The pacing is worked out afresh on return, undoing the pause set by windowDidMiniaturize.
    if (m_secondary) updateSecondaryWindowFramePacing();
}

}  // namespace kwel::shell
