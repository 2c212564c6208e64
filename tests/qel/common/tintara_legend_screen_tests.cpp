// The on-screen legend in a headless interface context: click-to-add, dragging, selecting and deleting
// stops, and the handles drawn in the shell's small font.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "kwel/app/imgui_extras.h"
#include "kwel/color/transfer_functions.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"
#include "tests/support/imgui_context.h"

namespace {

class LegendScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = make_context();
        request.origin = {0, 0};
        request.size = {100, 460};  // bar (15, 30) to (55, 430): 400 high
        frame({300, 580}, false, false);
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        ImGui::ForgetExtraSettings(context);
    }
    virtual ImGuiContext* make_context() { return test_support::headless_imgui_context(400, 600); }

    // One interface frame with the mouse at `mouse`, drawing the legend into a full-screen window.
    bool frame(ImVec2 mouse, bool left, bool middle) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[2] = middle;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("legend", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        request.draw_list = ImGui::GetWindowDrawList();
        const bool changed = engine.draw_tintara_scale(settings, request);
        ImGui::End();
        ImGui::Render();
        return changed;
    }
    // Screen y of a position on the bar.
    static float y_of(float pos) { return 30.0f + (100.0f - pos) * 400.0f / 100.0f; }

    ImGuiContext* context = nullptr;
    qel::tintara engine;
    qel::tintara_settings settings;
    qel::tintara_scale_settings request;
};

TEST_F(LegendScreenTest, ClickOnTheBarAddsAStopThere) {
    const std::size_t before = engine.indicators.size();
    EXPECT_FALSE(frame({30, y_of(75)}, false, false));
    EXPECT_TRUE(frame({30, y_of(75)}, true, false));
    ASSERT_EQ(engine.indicators.size(), before + 1);
    const qel::indicator_data& stop = engine.indicators.back();
    EXPECT_NEAR(stop.pos, 75.0f, 1e-3f);
    EXPECT_FALSE(stop.locked);
    EXPECT_EQ(stop.ind_id, -1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(stop.rgba[c], 24.0f / 1023.0f);
        EXPECT_LE(stop.rgba[c], 1.0f);
    }
    EXPECT_EQ(stop.rgba.a, 1.0f);
    // Holding the button adds nothing more; a non-editable legend adds nothing at all.
    EXPECT_FALSE(frame({30, y_of(75)}, true, false));
    request.editable = false;
    frame({30, y_of(50)}, false, false);
    frame({30, y_of(50)}, true, false);
    EXPECT_EQ(engine.indicators.size(), before + 1);
}

TEST_F(LegendScreenTest, HdrClicksOutsideWhiteToMasteringAddNothing) {
    settings.mode = 1;
    const std::size_t before = engine.indicators_hdr.size();
    const float white = 100.0f * kwel::color::transfer_functions::linear_nits_to_pq(203.0f);
    const float mastering = 100.0f * kwel::color::transfer_functions::linear_nits_to_pq(1000.0f);
    for (const float pos : {white - 3.0f, mastering + 3.0f}) {
        frame({30, y_of(pos)}, false, false);
        EXPECT_FALSE(frame({30, y_of(pos)}, true, false)) << pos;
    }
    EXPECT_EQ(engine.indicators_hdr.size(), before);
    frame({30, y_of((white + mastering) / 2)}, false, false);
    EXPECT_TRUE(frame({30, y_of((white + mastering) / 2)}, true, false));
    EXPECT_EQ(engine.indicators_hdr.size(), before + 1);
}

TEST_F(LegendScreenTest, DraggingAHandleMovesItsStopAndSelectsIt) {
    // Stop 3 of the default list sits at 38 %; its handle starts at the bar's right edge.
    const ImVec2 handle(60, y_of(38));
    frame(handle, false, false);
    frame(handle, true, false);
    EXPECT_EQ(engine.selected_stop, 3);
    EXPECT_TRUE(engine.drag_active);
    EXPECT_TRUE(frame({60, handle.y - 40}, true, false));  // 40 pixels up: 10 %
    EXPECT_NEAR(engine.indicators[3].pos, 48.0f, 1e-3f);
    frame({60, handle.y - 40}, false, false);
    EXPECT_FALSE(engine.drag_active);
    EXPECT_FALSE(engine.indicators[3].dragging);
}

TEST_F(LegendScreenTest, LockedStopIsSelectedButNeitherDraggedNorDeleted) {
    // Stop 0 is locked at 0 %.
    const ImVec2 handle(60, y_of(0));
    frame(handle, false, false);
    EXPECT_FALSE(frame(handle, true, false));
    EXPECT_EQ(engine.selected_stop, 0);
    EXPECT_FALSE(engine.drag_active);
    frame({60, handle.y - 40}, true, false);
    EXPECT_EQ(engine.indicators[0].pos, 0.0f);
    frame(handle, false, false);
    EXPECT_FALSE(frame(handle, false, true));
    EXPECT_FALSE(engine.indicators[0].deleted);
}

TEST_F(LegendScreenTest, MiddleClickMarksAnUnlockedStopDeleted) {
    const ImVec2 handle(60, y_of(52));
    frame(handle, false, false);
    EXPECT_TRUE(frame(handle, false, true));
    EXPECT_TRUE(engine.indicators[5].deleted);
    EXPECT_EQ(engine.selected_stop, 5);
    // Still in the list (and drawn) until the next table build removes it.
    EXPECT_EQ(engine.indicators.size(), 10u);
}

TEST_F(LegendScreenTest, BarImageAndFrameGoToTheDrawList) {
    frame({300, 580}, false, false);
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_GT(data->CmdListsCount, 0);
    // The bar's rectangle spans (15, 30) to (55, 430) with entry 1023 (v = 0) at the top.
    bool found = false;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (int v = 0; v + 3 < list->VtxBuffer.Size; ++v) {
            const ImDrawVert& a = list->VtxBuffer[v];
            const ImDrawVert& c = list->VtxBuffer[v + 2];
            if (a.pos.x == 15 && a.pos.y == 30 && c.pos.x == 55 && c.pos.y == 430 && a.uv.y == 1 &&
                c.uv.y == 0)
                found = true;
        }
    }
    EXPECT_TRUE(found);
}

// A context set up by the application shell, whose small font is 0.625 of its 14-pixel base.
class LegendScreenShellFontsTest : public LegendScreenTest {
protected:
    ImGuiContext* make_context() override {
        ImGuiContext* made = test_support::imgui_context_without_files();
        ImGui::InitExtraSettings(ImGui::imgui_extra_settings{});
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(400, 600);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        return made;
    }
    // The tallest glyph of `text` in the context's font of `pixels` size.
    static float tallest_glyph(float pixels, const char* text) {
        for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
            if (font->FontSize != pixels) continue;
            float tallest = 0.0f;
            for (const char* c = text; *c; ++c) {
                const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(*c));
                tallest = std::max(tallest, g->Y1 - g->Y0);
            }
            return tallest;
        }
        return -1.0f;
    }
};

// The handles' read-outs are drawn in the small font: every glyph quad drawn in the handles' grey is no
// taller than the small font's tallest read-out glyph, which the full-size digits exceed.
TEST_F(LegendScreenShellFontsTest, HandleReadOutsAreDrawnInTheSmallFont) {
    frame({300, 580}, false, false);
    // A glyph is a quad (x1, y1), (x2, y1), (x2, y2), (x1, y2) with its atlas rectangle in the same order;
    // the handles' lines in the same grey are no such quads.
    const ImU32 grey = IM_COL32(200, 200, 200, 255);
    const auto is_glyph = [&](const ImDrawVert* v) {
        for (int i = 0; i < 4; ++i)
            if (v[i].col != grey) return false;
        return v[0].pos.y == v[1].pos.y && v[2].pos.y == v[3].pos.y && v[0].pos.x == v[3].pos.x &&
               v[1].pos.x == v[2].pos.x && v[0].uv.y == v[1].uv.y && v[2].uv.y == v[3].uv.y &&
               v[0].uv.x == v[3].uv.x && v[1].uv.x == v[2].uv.x && v[2].pos.y > v[0].pos.y &&
               v[1].pos.x > v[0].pos.x && v[2].uv.y > v[0].uv.y && v[1].uv.x > v[0].uv.x;
    };
    std::vector<float> heights;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& vertices = data->CmdLists[l]->VtxBuffer;
        for (int v = 0; v + 4 <= vertices.Size; ++v) {
            if (!is_glyph(&vertices[v])) continue;
            heights.push_back(vertices[v + 2].pos.y - vertices[v].pos.y);
            v += 3;
        }
    }
    // The default list's ten read-outs ("0%" to "100%") have two to four glyphs each.
    ASSERT_GE(heights.size(), 20u);
    const char* readout_glyphs = "0123456789%";
    const float small = tallest_glyph(14.0f * 0.625f, readout_glyphs);
    ASSERT_GT(small, 0.0f);
    EXPECT_GT(tallest_glyph(14.0f, "0123456789"), small + 1.0f) << "the check tells the sizes apart";
    for (const float h : heights) {
        EXPECT_GT(h, 0.0f);
        EXPECT_LE(h, small + 1e-3f);
    }
}

}  // namespace
