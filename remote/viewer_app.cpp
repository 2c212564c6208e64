// The viewer's application object: forwards the shell's calls to the main view.
#include "remote/viewer_app.h"

#include <cerrno>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "qel/common/file_utils.h"

namespace qel {

// Installs the menu bar before initialising the view. The result is true on every path, so a
// caller learns nothing from it about how view.init went.
bool a::init() {
    setup_macos_menu();
    view.init(*this);
    return true;
}

void a::draw() {
    view.render_ui(*this);
    view.render(*this);
}

void a::shutdown() {
    view.shutdown();
}

// Formatted on the first call and kept in a function-local static, so the returned reference, and
// the c_str() that viewer_settings takes from it, stay valid after the call.
const std::string& window_title() {
    static const std::string title =
        kwel::core::string_utils::string_format_to("Remote Tintara {}.{}.{}{}", 4, 0, 7, "");
    return title;
}

void setup_macos_menu() {
    // The C library's name for the running program, without its directories: started as
    // /opt/bin/viewer, the quit item reads "Quit viewer".
    const std::string name = program_invocation_short_name;
    auto quit = std::make_shared<appkit::MenuItem>("Quit " + name, "terminate:", "q");
    // The handler captures nothing, so it can safely run long after this function has returned.
    quit->setHandler([](appkit::MenuItem&) { appkit::Application::sharedApplication().terminate(); });
    auto app_menu = std::make_shared<appkit::Menu>(name);
    app_menu->addItem(quit);
    auto app_item = std::make_shared<appkit::MenuItem>("", "", "");
    app_item->setSubmenu(app_menu);
    auto menubar = std::make_shared<appkit::Menu>();
    menubar->addItem(app_item);
    appkit::Application::sharedApplication().setMainMenu(menubar);
}

// The values are matched by position: log, ImGui log, ImGui ini. Swapping two paths would still
// compile.
viewer_paths viewer_file_paths() {
    return {FileUtils::get_remote_log_path(), FileUtils::get_tintara_preset_editor_imgui_log_path(),
            FileUtils::get_tintara_preset_editor_imgui_ini_path()};
}

// The path pointers taken here point into the caller's paths, which must outlive any use of them.
// Only fullscreen, the window rectangle and stay_on_top follow the config; the other options are
// fixed.
kwel::app_settings viewer_settings(const OfxConfig& config, const viewer_paths& paths) {
    kwel::app_settings s;
    s.title = window_title().c_str();
    s.log_path = paths.log.c_str();
    s.imgui_log_path = paths.imgui_log.c_str();
    s.imgui_ini_path = paths.imgui_ini.c_str();
    s.load_unicode_font = false;
    s.load_polish_font = false;
    s.fullscreen = config.fullscreen;
    s.window_x = config.window_x;
    s.window_y = config.window_y;
    s.window_w = config.window_w;
    s.window_h = config.window_h;
    s.run_modal = false;
    s.log_level = 0;  // Default
    s.enable_edr = s.enable_compute = s.gpu_capture = false;
    s.stay_on_top = config.remote_stay_on_top;
    s.high_priority = false;
    s.small_font_factor = 0;
    s.imgui_style_variant = true;
    s.ui_scale = 0;
    s.preferred_fps = 60;
    s.metal_device = nullptr;
    s.use_os_menu = true;
    s.transparent_titlebar = false;
    s.secondary_window = true;
    s.detach_on_modal_close = false;
    return s;
}

}  // namespace qel
