// Tests of the viewer's menu bar as a list: the menus per source, the check marks, the user presets with
// their reload, a user preset that fails to import, and "Always on top" stored in the configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kwel/app/app.h"
#include "qel/common/config_utils.h"
#include "qel/common/preset_loader.h"
#include "remote/main_view.h"
#include "tests/support/home_fixture.h"
#include "tests/support/minimal_app.h"

namespace {

using qel::ConnectDevice;
using test_support::minimal_app;  // the shell's operations the menus use, without a window

std::vector<std::string> titles(const std::vector<qel::menu>& bar) {
    std::vector<std::string> t;
    for (const auto& m : bar) t.push_back(m.title);
    return t;
}

// The result points into the caller's bar, so it is valid only while that vector lives unchanged.
// An absent title gives null, which the tests dereference unchecked when they expect the menu to
// be there.
const qel::menu* find_menu(const std::vector<qel::menu>& bar, const std::string& title) {
    for (const auto& m : bar)
        if (m.title == title) return &m;
    return nullptr;
}

// Searches depth first, testing an item before its submenu, so the first match in menu order wins.
// That is how "Beta" is found from the "Presets" items although it sits inside "User presets". The
// pointer dies when the bar is assigned again.
const qel::menu_item* find_item(const std::vector<qel::menu_item>& items, const std::string& label) {
    for (const auto& i : items) {
        if (i.label == label) return &i;
        if (const auto* inner = find_item(i.submenu, label)) return inner;
    }
    return nullptr;
}

// Submenus are included, so a result with a single label proves that no other item at any depth of
// the menu is checked.
std::vector<std::string> checked(const std::vector<qel::menu_item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        if (i.checked) out.push_back(i.label);
        for (const auto& s : checked(i.submenu)) out.push_back(s);
    }
    return out;
}

class Menus : public TempHome {
protected:
    void SetUp() override {
        // The base must run first: reload() reads the preset folder under the HOME that it sets
        // up, and replaces whatever list an earlier test left in the loader.
        TempHome::SetUp();
        qel::PresetLoader::reload();  // the folder of this test's HOME
    }
    // Shows the menus as if the source were connected (no subscriber is made).
    std::vector<qel::menu> bar_for(ConnectDevice device) {
        view.device = device;
        view.selected_device = device;
        view.presets_enabled = device != ConnectDevice::Ofx;
        return view.menu_bar(app);
    }
    // The name includes the extension. The ASSERT inside leaves only this helper, so after a
    // failed export the calling test still goes on.
    void write_preset(const std::string& name, int builtin) {
        std::filesystem::create_directories(qel::PresetLoader::get_preset_dir());
        // A separate engine does the export, so the state of view.engine is not touched by
        // preparing a file.
        qel::tintara engine;
        engine.load_legacy_preset(builtin);
        ASSERT_TRUE(
            engine.export_preset(qel::PresetLoader::get_preset_dir() + "/" + name, qel::tintara_settings{}));
    }

    minimal_app app;
    qel::MainView view;
};

TEST_F(Menus, MenusPerSource) {
    const struct {
        ConnectDevice device;
        std::vector<std::string> menus;
    } table[] = {
        {ConnectDevice::None, {"File", "View"}},
        {ConnectDevice::Ofx, {"File", "View"}},
        {ConnectDevice::Transmitter, {"File", "View", "Presets", "Mode"}},
        {ConnectDevice::ScreenCapture, {"File", "View", "Presets", "Mode", "Screen Capture"}},
    };
    for (const auto& row : table) {
        const auto bar = bar_for(row.device);
        EXPECT_EQ(titles(bar), row.menus) << int(row.device);
        // "Disconnect" is expected in every row, even with no source, where it is present but
        // disabled.
        const qel::menu_item* disconnect = find_item(find_menu(bar, "File")->items, "Disconnect");
        ASSERT_TRUE(disconnect);
        EXPECT_EQ(disconnect->enabled, row.device != ConnectDevice::None);
    }
}

TEST_F(Menus, PresetAndModeCheckMarksFollowTheChoice) {
    auto bar = bar_for(ConnectDevice::Transmitter);
    EXPECT_TRUE(find_menu(bar, "Presets")->enabled);
    EXPECT_EQ(checked(find_menu(bar, "Presets")->items), (std::vector<std::string>{"R3D"}));
    EXPECT_EQ(checked(find_menu(bar, "Mode")->items), (std::vector<std::string>{"Luminosity", "Show scale"}));
    EXPECT_EQ(find_menu(bar, "Presets")->items.size(), 16u) << "no user presets: no separator, no submenu";

    // The actions change the view, not the bar they came from. The bar is a snapshot, so it has to
    // be built again before the new check marks can be read.
    find_item(find_menu(bar, "Presets")->items, "Atomos")->action();
    find_item(find_menu(bar, "Mode")->items, "Saturation 2")->action();
    find_item(find_menu(bar, "Mode")->items, "Show scale")->action();
    bar = view.menu_bar(app);
    EXPECT_EQ(checked(find_menu(bar, "Presets")->items), (std::vector<std::string>{"Atomos"}));
    EXPECT_EQ(checked(find_menu(bar, "Mode")->items), (std::vector<std::string>{"Saturation 2"}));
    // "Saturation 2" is display choice 2, which engine_mode_of() turns into engine mode 3.
    EXPECT_EQ(view.settings.mode, 3);
    EXPECT_FALSE(view.show_scale);
}

TEST_F(Menus, UserPresetsAppearAfterReloadAndTakeTheCheckMark) {
    write_preset("Alpha.tn4", 6);
    qel::PresetLoader::reload();
    auto bar = bar_for(ConnectDevice::Transmitter);
    const qel::menu_item* user = find_item(find_menu(bar, "Presets")->items, "User presets");
    ASSERT_TRUE(user);
    ASSERT_EQ(user->submenu.size(), 3u);
    EXPECT_EQ(user->submenu[0].label, "Reload...");
    EXPECT_TRUE(user->submenu[1].separator);
    EXPECT_EQ(user->submenu[2].label, "Alpha");

    // The file is on disk now, but the menu is built from the list of the last reload, so it must
    // stay out until the "Reload..." action has run.
    write_preset("Beta.tn4", 12);
    bar = view.menu_bar(app);
    EXPECT_FALSE(find_item(find_menu(bar, "Presets")->items, "Beta")) << "listed before Reload...";
    find_item(find_menu(bar, "Presets")->items, "Reload...")->action();
    bar = view.menu_bar(app);
    // This points into the bar just built, so the action has to run before the bar is assigned
    // again below.
    const qel::menu_item* beta = find_item(find_menu(bar, "Presets")->items, "Beta");
    ASSERT_TRUE(beta);
    beta->action();
    // The 16 built-in presets take indices 0 to 15 and user presets follow: Alpha is 16 and Beta
    // 17.
    EXPECT_EQ(view.current_preset, 17);
    bar = view.menu_bar(app);
    EXPECT_EQ(checked(find_menu(bar, "Presets")->items), (std::vector<std::string>{"Beta"}))
        << "the user preset carries the only check mark of the menu";
}

TEST_F(Menus, FailedUserPresetImportChangesNothing) {
    write_preset("Good.tn4", 6);
    // The stream is a temporary, destroyed at the end of this statement, so the text is written
    // and the file closed before reload() looks at the folder.
    std::ofstream(qel::PresetLoader::get_preset_dir() + "/Broken.tn4") << "{ not a preset";
    qel::PresetLoader::reload();
    auto bar = bar_for(ConnectDevice::Transmitter);
    // A preset other than the initial one is chosen first, so that falling back to index 0 after
    // the failed import would be noticed.
    find_item(find_menu(bar, "Presets")->items, "Atomos")->action();
    // Copies, not references: an import that stopped halfway would otherwise change both sides of
    // the comparison.
    const std::vector<qel::indicator_data> stops = view.engine.indicators;
    const std::vector<float> table = view.table_data;
    find_item(find_menu(bar, "Presets")->items, "Broken")->action();
    EXPECT_EQ(view.current_preset, 6) << "the check mark stays on the preset in force";
    EXPECT_EQ(view.table_data, table);
    // The sizes are asserted first because the loop indexes both vectors.
    ASSERT_EQ(view.engine.indicators.size(), stops.size());
    for (std::size_t i = 0; i < stops.size(); ++i) EXPECT_EQ(view.engine.indicators[i].pos, stops[i].pos);
    find_item(find_menu(bar, "Presets")->items, "Good")->action();
    EXPECT_EQ(view.current_preset, 17) << "the files are listed by path: Broken, then Good";
}

TEST_F(Menus, AlwaysOnTopIsStoredInTheConfiguration) {
    auto bar = bar_for(ConnectDevice::None);
    const qel::menu_item* on_top = find_item(find_menu(bar, "View")->items, "Always on top");
    ASSERT_TRUE(on_top);
    EXPECT_FALSE(on_top->checked);
    on_top->action();
    // Read back from the configuration, since the item held in on_top belongs to the old bar and
    // keeps its earlier check mark.
    EXPECT_TRUE(qel::ConfigUtils::read_tintara_ofx_config().remote_stay_on_top);
}

}  // namespace
