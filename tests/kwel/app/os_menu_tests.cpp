// Tests of the native menu builder on the menu model and of shortcut texts.
#include <gtest/gtest.h>

#include <imgui.h>

#include "kwel/app/imgui_extras.h"
#include "kwel/app/os_menu.h"
#include "platform/appkit/application.h"
#include "tests/support/imgui_context.h"

using ImGui::ParseOsShortcut;

// Checks how shortcut texts become key equivalents and how menu calls made each frame turn into a
// native menu tree. The fixture installs a main menu with an application and a Window item, and
// frame() plays one frame of calls that puts File between them. The first frame builds the tree,
// matching frames leave it alone, and a changed title clears it so that a later frame builds it
// anew. A click on a native item is reported by the next frame's OsMenuItem call.
TEST(OsMenuShortcut, KeysAndModifiers) {
    struct row {
        const char* text;
        const char* key;
        unsigned modifiers;
    };
    const unsigned cmd = appkit::EventModifierFlagCommand, shift = appkit::EventModifierFlagShift,
                   ctrl = appkit::EventModifierFlagControl, opt = appkit::EventModifierFlagOption;
    // Shift shows up only in the modifiers, so the letter stays lower case. Alt and Opt both mean
    // the option key.
    const row rows[] = {
        {"Cmd+Shift+S", "s", cmd | shift}, {"Ctrl+Period", ".", ctrl},     {"Cmd+Semicolon", ";", cmd},
        {"Cmd+LeftBracket", "[", cmd},     {"Cmd+RightBracket", "]", cmd}, {"Cmd+Backslash", "\\", cmd},
        {"Cmd+Slash", "/", cmd},           {"Alt+Tab", "\t", opt},         {"Cmd+Minus", "-", cmd},
        {"Opt+Equal", "=", opt},           {"Cmd+Comma", ",", cmd},        {"Cmd+GraveAccent", "`", cmd},
        {"Cmd+Apostrophe", "'", cmd},
    };
    for (const row& r : rows) {
        const auto s = ParseOsShortcut(r.text);
        EXPECT_EQ(s.key, r.key) << r.text;
        EXPECT_EQ(s.modifiers, r.modifiers) << r.text;
    }
    EXPECT_EQ(ParseOsShortcut("").key, "");
    EXPECT_EQ(ParseOsShortcut(nullptr).key, "");
    // In Dear ImGui the part from "##" on only tells items with equal labels apart, so it must not
    // show in the native title.
    EXPECT_EQ(ImGui::OsMenuTitle("Open##file"), "Open");
}

class OsMenuTest : public testing::Test {
protected:
    void SetUp() override {
        context = test_support::imgui_context_without_files();
        ImGui::imgui_extra_settings s;
        s.use_os_menu = true;
        ImGui::InitExtraSettings(s);
        root = std::make_shared<appkit::Menu>();
        // Both fixed items are in place before OsMenuInitialize runs, so the builder starts from a
        // menu that already has its first and last entry.
        auto app_item = std::make_shared<appkit::MenuItem>("", "", "");
        app_item->setSubmenu(std::make_shared<appkit::Menu>("app"));
        root->addItem(app_item);
        auto window_item = std::make_shared<appkit::MenuItem>("Window", "", "");
        window_item->setSubmenu(std::make_shared<appkit::Menu>("Window"));
        root->addItem(window_item);
        appkit::Application::sharedApplication().setMainMenu(root);
        ImGui::OsMenuInitialize();
    }
    void TearDown() override {
        // The builder is shut down and the setting switched off while the context and the main
        // menu still exist; only then are those taken away.
        ImGui::OsMenuShutDown();
        ImGui::imgui_extra_settings s;
        s.use_os_menu = false;
        ImGui::InitExtraSettings(s);
        ImGui::DestroyContext(context);
        ImGui::ForgetExtraSettings(context);
        appkit::Application::sharedApplication().setMainMenu(nullptr);
    }
    // One frame of menu calls; returns whether "Save" reported a click.
    bool frame(const char* save_title = "Save##s") {
        bool clicked = false;
        ImGui::OsBeginMainMenuBar();
        // As with Dear ImGui's own menus, OsEndMenu is called only if OsBeginMenu returned true.
        if (ImGui::OsBeginMenu("File##f")) {
            ImGui::OsMenuItem("Open", "Cmd+O");
            ImGui::OsSeparator();
            clicked = ImGui::OsMenuItem(save_title, "Cmd+Shift+S", &saved);
            ImGui::OsEndMenu();
        }
        ImGui::OsEndMainMenuBar();
        return clicked;
    }
    // Index 1 is File only while the tree is built; after a clear, the Window item stands there.
    // Fetch the pointer again after each rebuild.
    appkit::Menu* file_menu() const { return root->itemAtIndex(1)->submenu(); }

    ImGuiContext* context = nullptr;
    std::shared_ptr<appkit::Menu> root;
    // A member, so that the address given to OsMenuItem stays the same from frame to frame.
    bool saved = false;
};

TEST_F(OsMenuTest, BuildsOnceClickReportsOnceAndRenameRebuilds) {
    EXPECT_FALSE(frame());
    ASSERT_EQ(root->numberOfItems(), 3) << "application menu, File, Window";
    EXPECT_EQ(root->itemAtIndex(1)->title(), "File");
    appkit::Menu* file = file_menu();
    ASSERT_EQ(file->numberOfItems(), 3);
    EXPECT_TRUE(file->itemAtIndex(1)->isSeparatorItem());
    appkit::MenuItem* save = file->itemAtIndex(2);
    EXPECT_EQ(save->title(), "Save");
    EXPECT_EQ(save->keyEquivalent(), "s");
    EXPECT_EQ(save->keyEquivalentModifierMask(),
              unsigned(appkit::EventModifierFlagCommand | appkit::EventModifierFlagShift));

    EXPECT_FALSE(frame());
    // The same pointer as before shows that the menu was kept, not replaced by an equal one.
    EXPECT_EQ(file_menu(), file) << "a matching frame only checks the tree";
    // The click comes between two frames, so it has to be held until the next one asks for it.
    save->click();
    EXPECT_TRUE(frame());
    EXPECT_TRUE(saved) << "the pointed-to value is toggled";
    EXPECT_FALSE(frame()) << "a click is reported once";

    // From here on, file and save may point to removed items and must not be used.
    EXPECT_FALSE(frame("Save As")) << "a renamed item clears the tree for this frame";
    EXPECT_EQ(root->numberOfItems(), 2) << "only the application and Window menus remain";
    // This frame rebuilds the tree with the new title; its result is not needed, as nothing was
    // clicked.
    frame("Save As");
    EXPECT_EQ(file_menu()->itemAtIndex(2)->title(), "Save As");
}
