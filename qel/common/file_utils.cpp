// File locations in the product folder, following HOME on every call except where computed once.
#include "qel/common/file_utils.h"

#include "kwel/core/app_data.h"
#include "kwel/fs/fs.h"

namespace qel {

namespace {
// Composes the paths of the programs' logs, settings and ImGui files inside one folder under the
// application data directory. The log and settings getters look the folder up again on each call,
// whereas the ImGui getters and get_qel_app_dir keep their first result in a static. The two
// groups can therefore name different folders if HOME changes while the program runs.
constexpr const char* k_product_folder = "Tintara";

std::string in_product_folder(const char* name) {
    return kwel::fs::combine(FileUtils::get_product_dir(), name);
}
}  // namespace

std::string FileUtils::get_product_dir() {
    return kwel::fs::combine(kwel::core::utils::get_app_data_dir(false), k_product_folder);
}

std::string FileUtils::get_qel_app_dir() {
    // Initialised once even if several threads make the first call together; callers receive
    // copies.
    static const std::string path = get_product_dir();
    return path;
}

std::string FileUtils::get_remote_log_path() {
    return in_product_folder("remote.log");
}
std::string FileUtils::get_tintara_ofx_log_path() {
    return in_product_folder("ofx.log");
}
std::string FileUtils::get_qelcfg_log_path() {
    return in_product_folder("qelcfg.log");
}
std::string FileUtils::get_adobepp_log_path() {
    return in_product_folder("adbpp.log");
}
std::string FileUtils::get_fcpx_log_path() {
    return in_product_folder("fcpx.log");
}
std::string FileUtils::get_diagnostics_log_path() {
    return in_product_folder("diagnostics.log");
}
// Not cached, so a changed HOME moves the settings file from the next call on.
std::string FileUtils::get_tintara_ofx_config_path() {
    return in_product_folder("config.ini");
}
std::string FileUtils::get_tintara_preset_editor_log_path() {
    return in_product_folder("preset_editor.log");
}
std::string FileUtils::get_ps_log_path() {
    return in_product_folder("ps.log");
}

// Dear ImGui keeps the ini file name as a bare pointer, so a caller that passes this on has to
// keep its returned string alive as long as the context uses it.
std::string FileUtils::get_remote_imgui_ini_path() {
    static const std::string path = in_product_folder("imgui.ini");
    return path;
}
std::string FileUtils::get_remote_imgui_log_path() {
    static const std::string path = in_product_folder("imgui.log");
    return path;
}
std::string FileUtils::get_tintara_preset_editor_imgui_ini_path() {
    static const std::string path = in_product_folder("preseteditorimgui.ini");
    return path;
}
std::string FileUtils::get_tintara_preset_editor_imgui_log_path() {
    static const std::string path = in_product_folder("preseteditorimgui.log");
    return path;
}
std::string FileUtils::get_ps_imgui_ini_path() {
    static const std::string path = in_product_folder("psimgui.ini");
    return path;
}
std::string FileUtils::get_ps_imgui_log_path() {
    static const std::string path = in_product_folder("psimgui.log");
    return path;
}

}  // namespace qel
