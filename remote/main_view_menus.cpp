// The main view's in-window menu bar: File, View, Presets, Mode and Screen Capture.
#include <imgui.h>

#include <exception>

#include "kwel/app/app.h"
#include "kwel/core/logger.h"
#include "qel/common/config_utils.h"
#include "qel/common/preset_loader.h"
#include "qel/common/tintara_presets.h"
#include "remote/main_view.h"

namespace qel {

void MainView::draw_menu(kwel::app& application) {
    if (!show_menu_bar || !ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("File")) {
        if (ImGui::MenuItem("About")) show_about_wnd = true;
        ImGui::Separator();
        if (ImGui::MenuItem("Disconnect", nullptr, false, device != ConnectDevice::None)) disconnect();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("View")) {
        const bool on_top = application.is_stay_on_top();
        if (ImGui::MenuItem("Always on top", nullptr, on_top)) {
            application.toggle_stay_on_top();
            OfxConfig config = ConfigUtils::read_tintara_ofx_config();
            config.remote_stay_on_top = !on_top;
            ConfigUtils::save_tintara_ofx_config(config);
        }
        ImGui::EndMenu();
    }
    if (device != ConnectDevice::None) {
        draw_display_menu();
        if (device == ConnectDevice::ScreenCapture && ImGui::BeginMenu("Screen Capture")) {
            if (ImGui::MenuItem("Settings")) {
                refresh_capture_displays();
                show_ss_settings_wnd = true;
            }
            ImGui::EndMenu();
        }
    }
    menu_bar_height = static_cast<int>(ImGui::GetWindowHeight());
    ImGui::EndMainMenuBar();
}

void MainView::draw_display_menu() {
    if (!show_menu_bar || selected_device == ConnectDevice::Ofx) return;
    if (ImGui::BeginMenu("Presets", presets_enabled)) {
        for (int i = 0; i < builtin_preset_count; ++i) {
            if (ImGui::MenuItem(preset_name[i], nullptr, current_preset == i)) choose_builtin_preset(i);
        }
        if (PresetLoader::has_presets()) {
            ImGui::Separator();
            if (ImGui::BeginMenu("User presets")) {
                if (ImGui::MenuItem("Reload...")) PresetLoader::reload();
                ImGui::Separator();
                const int count = static_cast<int>(PresetLoader::s_presets.size());
                for (int i = 0; i < count; ++i) {
                    const std::string name = PresetLoader::preset_name(i);
                    ImGui::PushID(i);
                    if (ImGui::MenuItem(name.c_str(), nullptr, current_preset == 16 + i))
                        choose_user_preset(i);
                    ImGui::PopID();
                }
                ImGui::EndMenu();
            }
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Mode")) {
        static constexpr const char* k_modes[] = {"Luminosity", "Saturation 1", "Saturation 2"};
        for (int i = 0; i < 3; ++i) {
            if (ImGui::MenuItem(k_modes[i], nullptr, display_mode == i)) {
                display_mode = i;
                rebuild_tintara();
            }
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Show scale", nullptr, &show_scale)) rebuild_tintara();
        ImGui::EndMenu();
    }
}

void MainView::choose_builtin_preset(int index) {
    current_preset = index;
    settings.mode = 0;
    engine.load_legacy_preset(index);
    rebuild_tintara();
}

void MainView::choose_user_preset(int index) {
    // The import replaces the preset only when the whole file was read; a failed one changes nothing.
    tintara_settings read = settings;
    read.mode = 0;
    bool imported = false;
    try {
        imported = engine.import_preset(PresetLoader::preset_path(index), read);
    } catch (const std::exception& e) {
        kwel::core::log()->error("MainView: cannot import user preset {}: {}",
                                 PresetLoader::preset_path(index), e.what());
    }
    if (!imported) return;
    settings = read;
    current_preset = 16 + index;
    rebuild_tintara();
}

}  // namespace qel
