// The preset editor's pure parts: its first window layout and the level its program codes by, which must
// split the saturation modes as the plug-in's kernels do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "kwel/app/shell_state.h"
#include "kwel/system/input_targets.h"
#include "ofx/processing/metal_kernels.h"
#include "ofx/tintara_app.h"
#include "ofx/tintara_app_shader.h"
#include "tests/support/imgui_context.h"

namespace {

// The work area starts at y = 20, so a layout that forgot the offset would fail. The overlay takes
// three quarters of the width, 960 of 1280. The remaining 320 are split by height into 65 % (455)
// and 35 % (245); the lower part starts at 20 + 455 = 475 and ends at 720, the bottom of the area.
TEST(TintaraAppLayout, DefaultRectanglesSplitTheWorkArea) {
    const qel::editor_layout l = qel::default_editor_layout(0, 20, 1280, 700);
    EXPECT_FLOAT_EQ(l.overlay.x, 0);
    EXPECT_FLOAT_EQ(l.overlay.y, 20);
    EXPECT_FLOAT_EQ(l.overlay.w, 960);
    EXPECT_FLOAT_EQ(l.overlay.h, 700);
    EXPECT_FLOAT_EQ(l.settings.x, 960);
    EXPECT_FLOAT_EQ(l.settings.y, 20);
    EXPECT_FLOAT_EQ(l.settings.w, 320);
    EXPECT_FLOAT_EQ(l.settings.h, 455);
    EXPECT_FLOAT_EQ(l.original.x, 960);
    EXPECT_FLOAT_EQ(l.original.y, 475);
    EXPECT_FLOAT_EQ(l.original.w, 320);
    EXPECT_FLOAT_EQ(l.original.h, 245);
}

TEST(TintaraAppProgram, LevelsOfTheWorkedExamples) {
    // In mode 2 the first colour divides the largest minus the smallest channel by their sum, 0.4
    // / 1.4. The darker second one divides by two minus the sum, 0.2 / 1.6 = 0.125. Mode 3 gives
    // that same dark colour 0.2 / 0.4 = 0.5, so swapping the modes is noticed.
    EXPECT_FLOAT_EQ(qel::editor_level(0.9f, 0.5f, 0.5f, 2), 0.4f / 1.4f);
    EXPECT_FLOAT_EQ(qel::editor_level(0.3f, 0.1f, 0.1f, 2), 0.2f / 1.6f);
    EXPECT_FLOAT_EQ(qel::editor_level(0.3f, 0.1f, 0.1f, 3), 0.2f / 0.4f);
    // For a grey the largest and smallest channels are equal, and the level must be exactly zero,
    // hence no tolerance.
    EXPECT_EQ(qel::editor_level(0.4f, 0.4f, 0.4f, 2), 0.0f);
    EXPECT_EQ(qel::editor_level(0.4f, 0.4f, 0.4f, 3), 0.0f);
    // These modes use the Rec. 709 luma weights, which give about 0.544 here. The three channels
    // differ, so weights applied in the wrong order would fail.
    for (int mode : {0, 1, 4})
        EXPECT_FLOAT_EQ(qel::editor_level(0.2f, 0.6f, 1.0f, mode), 0.2126f * 0.2f + 0.7152f * 0.6f + 0.0722f);
}

// The kernel's table index for each colour, read back from a table whose entry i carries i in its colour.
std::vector<int> kernel_indices(const std::vector<float>& rgba, int mode) {
    std::vector<uint32_t> lut(1024);
    // A table index needs ten bits and a colour byte holds eight, so the index is split: the upper
    // eight bits go into the top byte and the lower two, times 64, into the next. Entry 777 stores
    // 194 and 64, and reading back gives 194 * 4 + 64 / 64 = 777.
    for (uint32_t i = 0; i < 1024; ++i) lut[i] = (i >> 2) << 24 | ((i & 3u) * 64u) << 16 | 255u;
    const uint32_t n = static_cast<uint32_t>(rgba.size() / 4);
    qel::TintaraKernelValues values{n, 1, 1.0f, false, 0, 0, 0, 0, mode};
    std::vector<float> out(rgba.size());
    qel::tintara_kernel_row(rgba.data(), out.data(), lut.data(), nullptr, values, 0, n, 0);
    std::vector<int> indices;
    // The kernel returns each byte as a fraction of 255. Rounding before the integer arithmetic
    // keeps a value just below a whole number from dropping to the next lower one.
    for (uint32_t x = 0; x < n; ++x)
        indices.push_back(static_cast<int>(std::lround(out[4 * x] * 255.0f)) * 4 +
                          static_cast<int>(std::lround(out[4 * x + 1] * 255.0f)) / 64);
    return indices;
}

TEST(TintaraAppProgram, SaturationModesSplitLikeThePluginKernels) {
    std::vector<float> colours;
    // Red is the largest channel, green the smallest and blue their mean. Pairs with lo not below
    // hi are left out, which excludes greys. The values crowd around one half, and sums such as
    // 0.95, 1.0 and 1.01 lie close to either side of one, so a split placed differently would
    // show.
    for (float hi : {0.05f, 0.3f, 0.49f, 0.5f, 0.51f, 0.7f, 0.95f, 1.0f})
        for (float lo : {0.0f, 0.02f, 0.1f, 0.45f, 0.5f, 0.6f, 0.9f})
            if (lo < hi) colours.insert(colours.end(), {hi, lo, (hi + lo) / 2, 1.0f});
    for (int mode : {2, 3}) {
        const std::vector<int> kernel = kernel_indices(colours, mode);
        for (std::size_t i = 0; i < kernel.size(); ++i) {
            const float level =
                qel::editor_level(colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], mode);
            // Clamps and then cuts off the fraction to get a table index: a level of 0.4 / 1.4
            // gives 292.28, so 292. The two sides may round their floats differently near a whole
            // number, so a neighbouring index is accepted; a wrong denominator generally lands
            // much further away.
            const int editor = static_cast<int>(std::fmin(std::fmax(level * 1023.0f, 0.0f), 1023.0f));
            EXPECT_NEAR(editor, kernel[i], 1)
                << "mode " << mode << " colour " << colours[4 * i] << ", " << colours[4 * i + 1];
        }
    }
}

// Without its program or textures (here: no runtime at all) the editor shows why and a Cancel button that
// closes it, so the host's thread is never held by a window that cannot be left.
TEST(TintaraAppFailure, MissingGpuObjectsLeaveAWayOut) {
    ImGuiContext* context = test_support::headless_imgui_context(800, 600);
    ImGuiIO& io = ImGui::GetIO();
    // Switched on before the first frame so that the button's rectangle is recorded and can be
    // looked up by its label.
    kwel::system::input_targets::enable(true);
    // This flag is global to the process, so it is cleared before the test and again at the end,
    // keeping one test's quit from reaching another.
    kwel::shell::g_quit_requested = false;

    // init must report failure, yet the editor is still drawn afterwards: draw has to cope with an
    // object whose init returned false.
    qel::TintaraApp editor(0, 0, 0, nullptr, "");
    EXPECT_FALSE(editor.init()) << "no runtime";
    // Plays one frame. The mouse state has to be set before NewFrame, where ImGui takes it in, and
    // the editor has to draw between NewFrame and Render.
    auto frame = [&](ImVec2 mouse, bool down) {
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        kwel::system::input_targets::next_frame();
        ImGui::NewFrame();
        editor.draw();
        ImGui::Render();
    };
    // The first frame keeps the mouse away from the window; it exists to lay the window out, since
    // the button has no position to aim at until it has been drawn once.
    frame(ImVec2(-1, -1), false);
    ImGuiWindow* window = ImGui::FindWindowByName("Preset editor");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Active);
    const auto cancel = kwel::system::input_targets::find("Cancel");
    ASSERT_TRUE(cancel.has_value());
    const ImVec2 at((cancel->x0 + cancel->x1) / 2, (cancel->y0 + cancel->y1) / 2);
    // An ImGui button fires on release by default. The mouse therefore moves onto it, presses and
    // lets go in three separate frames, and the quit flag must still be false after the press.
    frame(at, false);
    frame(at, true);
    EXPECT_FALSE(kwel::shell::g_quit_requested);
    frame(at, false);
    EXPECT_TRUE(kwel::shell::g_quit_requested);
    // Leaving through Cancel must not look like a saved preset: the saved flag stays false and the
    // result empty.
    EXPECT_FALSE(editor.m_saved);
    EXPECT_TRUE(editor.m_result.empty());

    kwel::shell::g_quit_requested = false;
    kwel::system::input_targets::enable(false);
    ImGui::DestroyContext(context);
}

}  // namespace
