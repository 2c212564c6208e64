// The product folder "Tintara" and the name of every file the programs keep in it.
#pragma once

#include <string>

namespace qel {

class FileUtils {
public:
    static std::string get_qel_app_dir();  // computed once
    static std::string get_product_dir();  // the same folder, following HOME on every call

    static std::string get_remote_log_path();
    static std::string get_tintara_ofx_log_path();
    static std::string get_qelcfg_log_path();
    static std::string get_adobepp_log_path();
    static std::string get_fcpx_log_path();
    static std::string get_diagnostics_log_path();
    static std::string get_tintara_ofx_config_path();
    static std::string get_tintara_preset_editor_log_path();
    static std::string get_ps_log_path();

    // Computed on the first call; later changes of HOME do not affect them.
    static std::string get_remote_imgui_ini_path();
    static std::string get_remote_imgui_log_path();
    static std::string get_tintara_preset_editor_imgui_ini_path();
    static std::string get_tintara_preset_editor_imgui_log_path();
    static std::string get_ps_imgui_ini_path();
    static std::string get_ps_imgui_log_path();
};

}  // namespace qel
