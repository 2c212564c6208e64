// Definitions of the shell's process-wide state.
#include "kwel/app/shell_state.h"

#include "kwel/app/input_script.h"

namespace kwel::shell {

app* g_application = nullptr;
app_settings g_app_settings;
std::shared_ptr<appkit::Window> g_main_wnd;
std::shared_ptr<appkit::Window> g_secondary_wnd;
std::vector<std::string> g_app_args;
std::string g_url_params;
std::atomic<bool> g_quit_requested{false};
bool g_stay_on_top = false;
bool g_fullscreen = false;
uint64_t g_current_frame = 0;
std::atomic<double> g_execution_duration_ms{0.0};
bool g_app_shutting_down = false;
bool g_window_interaction_active = false;
// The starting value 2 means sRGB, as in colorspace_setting.
int32_t g_requested_preview_colorspace = 2;
int g_prev_activation_policy = 0;
bool g_activation_policy_overridden = false;
std::mutex g_draw_mutex;
AppDelegate* g_delegate = nullptr;
// The header only forward-declares input_script, while unique_ptr's destructor needs the full
// type, hence the include above. Being defined last, it is destroyed before the windows and the
// other objects here.
std::unique_ptr<input_script> g_input_script;

}  // namespace kwel::shell
