// The settings editor in a headless interface context, operated through real pointer input at the items'
// recorded rectangles: mode and unit rules, greyed controls, the range limits and the stop popup.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "kwel/system/input_targets.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"
#include "tests/support/imgui_context.h"

namespace {

namespace targets = kwel::system::input_targets;

class SettingsEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = test_support::headless_imgui_context(800, 600);
        targets::enable(true);
        engine.bar_min = {15, 30};
        engine.bar_max = {55, 430};
        frame();
    }
    void TearDown() override {
        targets::enable(false);
        ImGui::DestroyContext(context);
    }

    // One frame of the editor in a window at the left; the pointer at `mouse` with the button as given.
    bool frame(ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        targets::next_frame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 600));
        ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        const bool changed = engine.draw_tintara_settings(settings, request);
        ImGui::End();
        ImGui::Render();
        return changed;
    }
    // Hovers, presses and releases the item recorded as `name`, following it when it moves (a popup is
    // placed in its second frame); true when a frame reported a change.
    bool click(const std::string& name) {
        bool changed = false;
        for (const bool down : {false, true, false}) {
            const auto r = targets::find(name);
            EXPECT_TRUE(r.has_value()) << name;
            if (!r) return changed;
            changed |= frame(ImVec2((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2), down);
        }
        return changed;
    }
    bool pick(const std::string& combo, const std::string& item) {
        click(combo);
        return click(combo + "/" + item);
    }
    bool popup_shown() {
        ImGuiWindow* w = ImGui::FindWindowByName("Stop options");
        return w && w->Active;
    }
    bool item_shown(const std::string& name) {
        frame();
        return targets::find(name).has_value();
    }

    ImGuiContext* context = nullptr;
    qel::tintara engine;
    qel::tintara_settings settings;
    qel::tintara_scale_settings request;
};

TEST_F(SettingsEditorTest, ModesSetTheirUnitAndLuminosityKeepsIt) {
    struct {
        const char* mode;
        int value;
        int unit;
    } const cases[] = {{"HDR", 1, 4}, {"Luminosity", 0, 4},     {"Saturation", 2, 0},
                       {"HDR", 1, 4}, {"Saturation (2)", 3, 0}, {"HDR", 1, 4},
                       {"Hue", 4, 0}};
    for (const auto& c : cases) {
        EXPECT_TRUE(pick("Mode", c.mode)) << c.mode;
        EXPECT_EQ(settings.mode, c.value) << c.mode;
        EXPECT_EQ(settings.scale_type, c.unit) << c.mode;
    }
    // Picking the mode already set still counts as a change.
    EXPECT_TRUE(pick("Mode", "Hue"));
}

TEST_F(SettingsEditorTest, UnitIsInertOutsideLuminosityAndHdrLevelsOutsideHdr) {
    EXPECT_TRUE(pick("Unit", "mV"));
    EXPECT_EQ(settings.scale_type, 3);
    pick("Mode", "HDR");
    // Greyed out: a click neither opens the list nor changes the unit.
    EXPECT_FALSE(click("Unit"));
    frame();
    EXPECT_FALSE(targets::find("Unit/IRE").has_value());
    EXPECT_EQ(settings.scale_type, 4);
    EXPECT_TRUE(pick("White level", "300 nits"));
    EXPECT_EQ(settings.white_level_idx, 2);
    pick("Mode", "Luminosity");
    EXPECT_FALSE(click("White level"));
    frame();
    EXPECT_FALSE(targets::find("White level/100 nits").has_value());
    EXPECT_EQ(settings.white_level_idx, 2);
}

TEST_F(SettingsEditorTest, RangeEndsCannotCross) {
    EXPECT_TRUE(click("Custom range"));
    ASSERT_TRUE(settings.use_custom_range);
    frame();
    // Dragging the minimum far right stops at the maximum, the maximum far left at the minimum.
    const auto min = targets::find("##Min");
    ASSERT_TRUE(min.has_value());
    const float y = (min->y0 + min->y1) / 2;
    frame(ImVec2(min->x0 + 2, y), false);
    frame(ImVec2(min->x0 + 2, y), true);
    frame(ImVec2(min->x1 + 300, y), true);
    frame(ImVec2(min->x1 + 300, y), false);
    EXPECT_EQ(settings.custom_min, settings.custom_max);
    settings.custom_min = 40;
    frame();
    const auto max = targets::find("##Max");
    ASSERT_TRUE(max.has_value());
    const float ym = (max->y0 + max->y1) / 2;
    frame(ImVec2(max->x1 - 2, ym), false);
    frame(ImVec2(max->x1 - 2, ym), true);
    frame(ImVec2(max->x0 - 300, ym), true);
    frame(ImVec2(max->x0 - 300, ym), false);
    EXPECT_EQ(settings.custom_max, 40.0f);
}

TEST_F(SettingsEditorTest, PopupOnlyForAStopOfTheCurrentList) {
    struct {
        int selected;
        bool editable;
        int mode;
        bool shown;
    } const cases[] = {{-1, true, 0, false},
                       {0, true, 0, true},
                       {0, false, 0, false},
                       {static_cast<int>(engine.indicators.size()), true, 0, false},
                       {static_cast<int>(engine.indicators_hdr.size()), true, 1, false},
                       {static_cast<int>(engine.indicators_hdr.size()) - 1, true, 1, true}};
    for (const auto& c : cases) {
        engine.selected_stop = c.selected;
        request.editable = c.editable;
        settings.mode = c.mode;
        frame();
        EXPECT_EQ(popup_shown(), c.shown) << c.selected << " " << c.editable << " " << c.mode;
    }
}

TEST_F(SettingsEditorTest, FirstAndLastStopsLackTheOuterSegmentAndHdrHasNoGrey) {
    const int last = static_cast<int>(engine.indicators.size()) - 1;
    engine.selected_stop = 0;
    frame();
    EXPECT_TRUE(item_shown("Grey above"));
    EXPECT_TRUE(item_shown("Flat above"));
    EXPECT_TRUE(item_shown("Colour"));
    EXPECT_FALSE(item_shown("Flat below"));
    EXPECT_FALSE(item_shown("Grey below"));
    engine.selected_stop = last;
    frame();
    frame();
    frame();
    EXPECT_FALSE(item_shown("Grey above"));
    EXPECT_FALSE(item_shown("Flat above"));
    EXPECT_TRUE(item_shown("Flat below"));
    EXPECT_TRUE(item_shown("Grey below"));
    settings.mode = 1;
    engine.selected_stop = 1;
    frame();
    frame();
    frame();
    EXPECT_TRUE(item_shown("Flat above"));
    EXPECT_TRUE(item_shown("Flat below"));
    EXPECT_FALSE(item_shown("Grey above"));
    EXPECT_FALSE(item_shown("Grey below"));
}

TEST_F(SettingsEditorTest, GreyFlagsOfASegmentStayEqualFromBothEnds) {
    ASSERT_GE(engine.indicators.size(), 3u);
    engine.selected_stop = 1;
    frame();
    auto& stops = engine.indicators;
    const bool up = stops[1].grayscale_up, down = stops[1].grayscale_down;
    const bool flat_next = stops[2].sharp_down;
    EXPECT_TRUE(click("Grey above"));
    EXPECT_EQ(stops[1].grayscale_up, !up);
    EXPECT_EQ(stops[2].grayscale_down, stops[1].grayscale_up);
    EXPECT_TRUE(click("Grey below"));
    EXPECT_EQ(stops[1].grayscale_down, !down);
    EXPECT_EQ(stops[0].grayscale_up, stops[1].grayscale_down);
    // Flat flags belong to their stop alone.
    EXPECT_TRUE(click("Flat above"));
    EXPECT_EQ(stops[2].sharp_down, flat_next);
    EXPECT_TRUE(engine.popup_hovered);
    EXPECT_GT(engine.popup_size.y, 0.0f);
}

TEST_F(SettingsEditorTest, PopupStaysInsideTheViewport) {
    engine.selected_stop = 0;  // pos 0: the bottom of a bar that reaches past the viewport
    engine.bar_max = {55, 2000};
    for (int i = 0; i < 3; ++i) frame();  // an auto-sized window knows its size from its second frame
    ImGuiWindow* w = ImGui::FindWindowByName("Stop options");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, 55 + engine.handle_size + 40);
    EXPECT_LE(w->Pos.y + w->Size.y, 600.0f - 4.0f + 0.5f);
}

}  // namespace
