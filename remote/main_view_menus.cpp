// The main view's in-window menu bar: File, View, Presets, Mode and Screen Capture, built as a list each
// frame and drawn with ImGui.
#include <imgui.h>

#include <exception>

#include "kwel/app/app.h"
#include "kwel/core/logger.h"
#include "qel/common/config_utils.h"
#include "qel/common/preset_loader.h"
#include "qel/common/tintara_presets.h"
#include "remote/main_view.h"

namespace qel {

namespace {
// Describes the menu bar as plain data and then draws it. On each frame draw_menu asks menu_bar
// for a fresh list whose ticks and enabled states come from the current members, and draw_items
// walks it, submenus included. A click merely stores the item's action, which draw_menu runs after
// the bar is closed. Preset and mode actions end in rebuild_tintara, which recomputes the colour
// table.
menu_item item(std::string label, std::function<void()> action, bool checked = false, bool enabled = true) {
    menu_item i;
    i.label = std::move(label);
    i.action = std::move(action);
    i.checked = checked;
    i.enabled = enabled;
    return i;
}
menu_item separator() {
    menu_item i;
    i.separator = true;
    return i;
}

// Draws the items; an action runs after the frame's menus, so that it may change what they show.
void draw_items(const std::vector<menu_item>& items, std::function<void()>& chosen) {
    for (std::size_t k = 0; k < items.size(); ++k) {
        const menu_item& i = items[k];
        // The index serves as ImGui ID, so two entries with the same label, such as equally named
        // user presets, stay distinct.
        ImGui::PushID(static_cast<int>(k));
        if (i.separator) {
            ImGui::Separator();
        } else if (!i.submenu.empty()) {
            if (ImGui::BeginMenu(i.label.c_str(), i.enabled)) {
                draw_items(i.submenu, chosen);
                ImGui::EndMenu();
            }
        } else if (ImGui::MenuItem(i.label.c_str(), nullptr, i.checked, i.enabled)) {
            // Copied, because the list that owns the item is gone by the time draw_menu runs the
            // action.
            chosen = i.action;
        }
        ImGui::PopID();
    }
}
}  // namespace

std::vector<menu> MainView::menu_bar(kwel::app& application) {
    std::vector<menu> bar;
    bar.push_back({"File",
                   true,
                   {item("About", [this] { show_about_wnd = true; }), separator(),
                    item(
                        "Disconnect", [this] { disconnect(); }, false, device != ConnectDevice::None)}});
    // Read before the toggle and captured by value, so !on_top in the action is the new state to
    // be saved.
    const bool on_top = application.is_stay_on_top();
    bar.push_back({"View",
                   true,
                   {item(
                       "Always on top",
                       [&application, on_top] {
                           application.toggle_stay_on_top();
                           // The configuration is read again and one field changed, so that saving
                           // keeps the other settings as they are stored.
                           OfxConfig config = ConfigUtils::read_tintara_ofx_config();
                           config.remote_stay_on_top = !on_top;
                           ConfigUtils::save_tintara_ofx_config(config);
                       },
                       on_top)}});
    // Without a connection the bar ends after File and View.
    if (device == ConnectDevice::None) return bar;
    add_display_menus(bar);
    if (device == ConnectDevice::ScreenCapture)
        bar.push_back({"Screen Capture", true, {item("Settings", [this] {
                           refresh_capture_displays();
                           show_ss_settings_wnd = true;
                       })}});
    return bar;
}

void MainView::add_display_menus(std::vector<menu>& bar) {
    // Frames from the OpenFX plug-in arrive colour-coded: nothing to choose for them.
    if (selected_device == ConnectDevice::Ofx) return;
    // presets_enabled greys out the whole menu; connect sets it for the Transmitter source.
    menu presets{"Presets", presets_enabled, {}};
    for (int i = 0; i < builtin_preset_count; ++i)
        presets.items.push_back(item(
            preset_name[i], [this, i] { choose_builtin_preset(i); }, current_preset == i));
    if (PresetLoader::has_presets()) {
        presets.items.push_back(separator());
        menu_item user;
        user.label = "User presets";
        user.submenu.push_back(item("Reload...", [] { PresetLoader::reload(); }));
        user.submenu.push_back(separator());
        const int count = static_cast<int>(PresetLoader::s_presets.size());
        // User presets share current_preset with the built-in ones, offset by 16: user preset 2 is
        // stored as 18. Built-in indices must stay below 16, or two entries would be ticked at
        // once.
        for (int i = 0; i < count; ++i)
            user.submenu.push_back(item(
                PresetLoader::preset_name(i), [this, i] { choose_user_preset(i); },
                current_preset == 16 + i));
        presets.items.push_back(std::move(user));
    }
    bar.push_back(std::move(presets));

    menu mode{"Mode", true, {}};
    static constexpr const char* k_modes[] = {"Luminosity", "Saturation 1", "Saturation 2"};
    for (int i = 0; i < 3; ++i) {
        mode.items.push_back(item(
            k_modes[i],
            [this, i] {
                // The menu index is not the engine's mode; rebuild_tintara translates it through
                // engine_mode_of.
                display_mode = i;
                rebuild_tintara();
            },
            display_mode == i));
    }
    mode.items.push_back(separator());
    mode.items.push_back(item(
        "Show scale",
        [this] {
            show_scale = !show_scale;
            rebuild_tintara();
        },
        show_scale));
    bar.push_back(std::move(mode));
}

void MainView::draw_menu(kwel::app& application) {
    if (!show_menu_bar || !ImGui::BeginMainMenuBar()) return;
    std::function<void()> chosen;
    for (const menu& m : menu_bar(application)) {
        if (!ImGui::BeginMenu(m.title.c_str(), m.enabled)) continue;
        draw_items(m.items, chosen);
        ImGui::EndMenu();
    }
    // Measured while the bar is still the current window; draw_display uses it to place the
    // picture below the bar.
    menu_bar_height = static_cast<int>(ImGui::GetWindowHeight());
    ImGui::EndMainMenuBar();
    // Runs last, since an action such as Disconnect changes the state the menus were built from.
    if (chosen) chosen();
}

// Mode 0 is set for loading the preset; rebuild_tintara then puts back the mode chosen in the menu
// if engine_mode_of yields one.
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
    // Stays false both when the import reports failure and when it throws, so one check covers the
    // two.
    bool imported = false;
    const std::string path = PresetLoader::preset_path(index);
    try {
        imported = engine.import_preset(path, read);
    } catch (const std::exception& e) {
        kwel::core::log()->error("MainView: cannot import user preset {}: {}", path, e.what());
    }
    if (!imported) {
        kwel::core::log()->error("MainView: user preset {} was not imported; the preset stays as it was",
                                 path);
        return;
    }
    // Settings and tick change together, after the import has succeeded, so the menu keeps naming
    // the preset in use.
    settings = read;
    current_preset = 16 + index;
    rebuild_tintara();
}

}  // namespace qel
