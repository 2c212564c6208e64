// kwel::app::run and the shell operations an application calls.
#include <imgui.h>
#include <MetalKit/MTKView.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "kwel/app/app.h"
#include "kwel/app/app_delegate.h"
#include "kwel/app/app_view_controller.h"
#include "kwel/app/input_script.h"
#include "kwel/app/shell_rules.h"
#include "kwel/app/shell_state.h"
#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "platform/appkit/application.h"
#include "platform/appkit/signal_pipe.h"
#include "platform/dispatch/main_queue.h"

namespace kwel {

namespace {
using namespace shell;

// The process arguments as the kernel recorded them (NUL-separated).
std::vector<std::string> process_arguments() {
    // Starts a run and carries the application's calls to the shell, through globals shared with
    // the delegate and the windows. run records the application and its settings, makes sure there
    // is a window system, then hands over to a modal runner or a delegate, whose constructor opens
    // the window and calls init. The window operations test their global pointer first and do
    // nothing, or report zeros, without a window. Those posted to the main queue make that test
    // inside the block, because the window may come or go before the block runs.
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// Nothing was opened. The runtime, which starts the run's logger, never started, so the reason is written
// to the run's log file here (started and stopped for it when no logger runs) before standard error says so.
void report_no_window_system(const std::string& reason, const app_settings& settings) {
    // True only with a log path and no running logger, so a logger that a host process already
    // started is neither started again nor shut down here.
    const bool own_logger = settings.log_path && *settings.log_path && !core::is_logger_started();
    if (own_logger) core::start_logger(settings.log_path, static_cast<core::LogLevel>(settings.log_level));
    core::log()->error("run: no window system to open the window in ({}); nothing was opened", reason);
    if (own_logger) core::shutdown_logger();
    std::fprintf(stderr, "run: no window system to open the window in (%s); see %s\n", reason.c_str(),
                 settings.log_path && *settings.log_path ? settings.log_path : "the log");
}

void install_sigterm_handling() {
    appkit::install_signal_handler(SIGTERM, [] {
        // terminate belongs on the main thread, so the handler only posts it to the main queue.
        platform::dispatch::post_main([] {
            core::log()->info("Received SIGTERM, gracefully shutting down...");
            appkit::Application::sharedApplication().terminate();
        });
    });
}
}  // namespace

bool app::run(app& application, const app_settings& settings) {
    // No service check-in on this system.
    core::log()->debug("run: no launchd service to check in here");
    // Set before on_entry, so that shell code reached from there already finds the application.
    g_application = &application;
    if (!application.on_entry()) return false;
    // Copied after on_entry, so changes the application makes to its settings object in that call
    // still count. The copy holds the same text pointers, not the texts.
    g_app_settings = settings;
    // Every run starts clean: no quit request, frame numbers from 0 with the new runtime.
    g_quit_requested = false;
    g_app_shutting_down = false;
    g_current_frame = 0;
    g_stay_on_top = settings.stay_on_top;
    appkit::Application& shared = appkit::Application::sharedApplication();
    if (!shared.windowSystem()) {
        report_no_window_system(shared.windowSystemError(), settings);
        return false;
    }
    // A modal run inside a host process leaves the host's SIGTERM disposition alone.
    if (!settings.run_modal) install_sigterm_handling();
    g_app_args = process_arguments();
    g_prev_activation_policy = shared.activationPolicy();
    // Only a process that may not show windows is changed, to the accessory policy. The flag is
    // set only if the change was accepted, and the policy found before stays in
    // g_prev_activation_policy.
    if (g_prev_activation_policy == appkit::ApplicationActivationPolicyProhibited &&
        shared.setActivationPolicy(appkit::ApplicationActivationPolicyAccessory))
        g_activation_policy_overridden = true;

    g_input_script = input_script::from_environment();
    if (settings.run_modal) {
        auto runner = std::make_unique<ModalRunner>();
        const bool valid = runner->valid();
        if (valid) runner->runModal();
        // The process goes on after a modal run, so the script is dropped here.
        g_input_script.reset();
        return valid;
    }
    // Lives until the process ends, or until run returns where termination does not end the process.
    auto delegate = std::make_unique<AppDelegate>();
    if (!delegate->valid()) return false;
    // Still null while the constructor runs the application's init. A secondary window request
    // made there is posted, and so meets the delegate once the main queue is served.
    g_delegate = delegate.get();
    shared.setDelegate(delegate.get());
    try {
        shared.run();
    } catch (const std::system_error& e) {
        core::log()->error("Caught std::system_error: {}", e.what());
        throw;
    } catch (const std::exception& e) {
        core::log()->error("Caught std::exception: {}", e.what());
        throw;
    } catch (...) {
        core::log()->error("Caught unknown exception");
        throw;
    }
    // Both pointers are cleared before the unique_ptr destroys the delegate at return, or they
    // would dangle.
    shared.setDelegate(nullptr);
    g_delegate = nullptr;
    return true;
}

void app::quit() {
    // Only a flag, so it needs no window or queue; the next run clears it at its start.
    g_quit_requested = true;
}

const char* app::backend_version() const {
    return "MacOS::Metal";
}

double app::get_frame_duration() const {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    const float rate = ctx ? ImGui::GetIO().Framerate : 0.0f;
    // In seconds: at 60 frames per second, 1000 / 60 is 16.67 ms, and divided by 1000 that is
    // 0.0167. A rate of zero, as without an ImGui context, gives 0.0 instead of a division by
    // zero.
    return rate > 0 ? (1000.0 / rate) / 1000.0 : 0.0;
}

double app::execution_time_ms() {
    return g_execution_duration_ms;
}

uint64_t app::get_frame_count() const {
    return g_current_frame;
}

system::texture::pixel_format app::get_pixel_fmt() {
    // The half-float format can hold the values above 1.0 that extended range needs; BGRA8Unorm
    // ends at 1.0.
    return g_app_settings.enable_edr ? system::texture::RGBA16Float : system::texture::BGRA8Unorm;
}

void app::set_colorspace(int32_t cs) {
    // Recorded before the window test, so the request is kept even when there is no view to apply
    // it to.
    g_requested_preview_colorspace = colorspace_setting(cs);
    if (!g_main_wnd || !g_main_wnd->contentViewController()) return;
    apply_view_colorspace(g_main_wnd->contentViewController()->mtkView(), g_requested_preview_colorspace);
}

std::string app::get_window_state() const {
    if (!g_main_wnd) return format_geometry(CGRect{}, 0);
    // Screen -1 stands for a window that is on no screen; without a main window the text has zeros
    // and screen 0.
    return format_geometry(g_main_wnd->contentRectForFrameRect(g_main_wnd->frame()),
                           screen_index_of(g_main_wnd.get()).value_or(-1));
}

bool app::get_current_edr_info(edr_info& info) {
    appkit::Window* w = appkit::Application::sharedApplication().mainWindow();
    auto screen = w ? w->screen() : std::nullopt;
    // info is left untouched on this path, so a caller must look at the result before using it.
    if (!screen) return false;
    info.max_potential_edr = screen->maximumPotentialExtendedDynamicRangeColorComponentValue();
    info.max_reference_edr = screen->maximumReferenceExtendedDynamicRangeColorComponentValue();
    info.max_edr = screen->maximumExtendedDynamicRangeColorComponentValue();
    return true;
}

bool app::get_all_edr_info(std::vector<edr_info>& out) {
    out.clear();
    for (const appkit::Screen& s : appkit::Screen::screens()) {
        const float cur = s.maximumExtendedDynamicRangeColorComponentValue();
        const float ref = s.maximumReferenceExtendedDynamicRangeColorComponentValue();
        const float pot = s.maximumPotentialExtendedDynamicRangeColorComponentValue();
        core::log()->debug("EDR info: Screen {}: width: {}, height: {}, EDR: {}, ref: {}, pot: {}", s.index(),
                           int(s.frame().size.width), int(s.frame().size.height), cur, ref, pot);
        // The order follows the fields of edr_info: potential, reference, current, screen. The
        // first three are floats, so a swap would compile unnoticed.
        out.push_back({pot, ref, cur, s.index()});
    }
    return true;
}

const void* app::get_window_handle() const {
    return g_main_wnd.get();
}

shared_ctx app::get_shared_ctx() {
    return {};
}

void app::toggle_stay_on_top() {
    platform::dispatch::post_main([] {
        if (!g_main_wnd) return;
        const int old_level = g_main_wnd->level();
        g_main_wnd->setLevel(old_level == appkit::FloatingWindowLevel ? appkit::NormalWindowLevel
                                                                      : appkit::FloatingWindowLevel);
        // Derived from the level before the change, so it states the new one: a normal window
        // becomes floating and this becomes true. The secondary window then follows the flag,
        // whatever its own level was. Until the block runs, is_stay_on_top returns the old value.
        g_stay_on_top = old_level != appkit::FloatingWindowLevel;
        if (g_secondary_wnd)
            g_secondary_wnd->setLevel(g_stay_on_top ? appkit::FloatingWindowLevel
                                                    : appkit::NormalWindowLevel);
    });
}

bool app::is_stay_on_top() const {
    return g_stay_on_top;
}

void app::toggle_fullscreen() {
    if (!g_main_wnd) return;
    const bool was = g_main_wnd->isFullScreen();
    g_fullscreen = !was;
    g_main_wnd->toggleFullScreen();
    // Toggled only if it was in the same state as the main window, so both end up alike: with the
    // main window normal and the secondary one already full screen, only the main window changes.
    if (g_secondary_wnd && g_secondary_wnd->isFullScreen() == was) g_secondary_wnd->toggleFullScreen();
}

bool app::is_fullscreen() const {
    return g_fullscreen;
}

const std::vector<std::string>& app::get_app_args() const {
    return g_app_args;
}

std::string app::get_app_url_args() const {
    return g_url_params;
}

void app::request_secondary_window_open(bool open) {
    platform::dispatch::post_main([open] {
        // A modal run sets no delegate, so the request has no effect there.
        if (!g_delegate) return;
        if (open)
            g_delegate->openSecondaryWindow();
        else
            g_delegate->closeSecondaryWindow();
    });
}

void app::apply_secondary_window_geometry() {
    platform::dispatch::post_main([] {
        if (!g_secondary_wnd || !g_application) return;
        const std::string text = g_application->get_secondary_window_geometry();
        core::log()->info("secondary_window: applying geometry from config: '{}'", text);
        if (text.empty()) return;
        const geometry_parse parsed = parse_geometry(text);
        if (!parsed.valid) {
            core::log()->warn("secondary_window: invalid geometry format");
            return;
        }
        const window_geometry& g = parsed.geometry;
        core::log()->info("secondary_window: applying geometry x={} y={} w={} h={}", g.x, g.y, g.w, g.h);
        // The stored numbers describe the content area: "100;200;800;600;0" asks for 800 by 600 of
        // content at 100, 200, and the frame is worked out around it. The screen number is not
        // used here.
        g_secondary_wnd->setFrame(g_secondary_wnd->frameRectForContentRect(CGRectMake(g.x, g.y, g.w, g.h)),
                                  true, false);
    });
}

void app::apply_secondary_window_decoration() {
    platform::dispatch::post_main([] {
        if (!g_secondary_wnd) return;
        // The frame is put back after the title bar change, so the window stays in place. The
        // content area inside that frame may differ now, which is why the geometry is saved again.
        const CGRect keep = g_secondary_wnd->frame();
        apply_secondary_window_titlebar_state(g_secondary_wnd.get());
        g_secondary_wnd->setFrame(keep, true, false);
        save_secondary_window_geometry_now(g_secondary_wnd.get());
    });
}

void app_set_window_content_size(int32_t w, int32_t h) {
    if (!g_main_wnd) return;
    const CGRect c = g_main_wnd->contentRectForFrameRect(g_main_wnd->frame());
    // With y pointing up, the top edge is y + height, and it must stay: content at y 100 with
    // height 720 has its top at 820, so a new height of 500 gives y 320.
    const CGRect next = CGRectMake(c.origin.x, c.origin.y + c.size.height - h, w, h);
    g_main_wnd->setFrame(g_main_wnd->frameRectForContentRect(next), true, false);
}

void app_get_window_content_size(int32_t& w, int32_t& h) {
    // Set first, so that without a window the caller reads 0 by 0 and not its old values.
    w = h = 0;
    if (!g_main_wnd) return;
    const CGRect c = g_main_wnd->contentRectForFrameRect(g_main_wnd->frame());
    w = static_cast<int32_t>(c.size.width);
    h = static_cast<int32_t>(c.size.height);
}

}  // namespace kwel
