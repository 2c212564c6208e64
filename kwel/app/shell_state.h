// Process-wide state of the application shell, written on the main thread (the two atomics anywhere).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kwel/app/app.h"
#include "platform/appkit/window.h"

namespace kwel::shell {

class AppDelegate;
class input_script;

extern app* g_application;
extern app_settings g_app_settings;
extern std::shared_ptr<appkit::Window> g_main_wnd;
extern std::shared_ptr<appkit::Window> g_secondary_wnd;
extern std::vector<std::string> g_app_args;
extern std::string g_url_params;
extern std::atomic<bool> g_quit_requested;
extern bool g_stay_on_top;
extern bool g_fullscreen;
extern uint64_t g_current_frame;
extern std::atomic<double> g_execution_duration_ms;
extern bool g_app_shutting_down;
extern bool g_window_interaction_active;
extern int32_t g_requested_preview_colorspace;
extern int g_prev_activation_policy;
extern bool g_activation_policy_overridden;
extern std::mutex g_draw_mutex;
// The delegate of a normal run (secondary-window actions); null in a modal run.
extern AppDelegate* g_delegate;
// The scripted input of the current run (TINTARA_INPUT_SCRIPT); null without one.
extern std::unique_ptr<input_script> g_input_script;

}  // namespace kwel::shell
