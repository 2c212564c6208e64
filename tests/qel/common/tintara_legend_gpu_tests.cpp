// The legend and the burn-in font on the runtime's GPU path (Metal stand-in): the atlas texture, textured
// glyph quads in a draw list, and the double-size legend resolved into the bar's size.
#include <imgui.h>

#include <cstring>
#include <vector>

#include "qel/common/burn_in_font.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"
#include "tests/support/backend_fixture.h"
#include "tests/support/imgui_context.h"

namespace {

using namespace kwel::system;

// Draws the font atlas and the legend through the GPU path and reads the textures back to check
// their pixels. Encoding needs a current command buffer on m_render, which frame installs, commits
// and waits for, so that download sees finished results. One test follows the atlas from loading
// through draw-list quads to its release. The other renders the legend at double size, has it
// resolved to the bar's size and samples both textures.
class LegendGpu : public MetalBackend {
protected:
    void SetUp() override {
        MetalBackend::SetUp();
        m_render->init();
    }
    // Undoes SetUp in reverse order: m_render is released while the base fixture's backend still
    // exists.
    void TearDown() override {
        m_render->release();
        MetalBackend::TearDown();
    }
    // Runs encode with a fresh command buffer in place and returns only when the GPU has finished.
    void frame(const std::function<void()>& encode) {
        // Opened before the command buffer is created, so the pool outlasts each use of it in this
        // function.
        PoolScope pool;
        m_render->command_buffer = m_queue->commandBuffer();
        encode();
        m_render->command_buffer->commit();
        m_render->command_buffer->waitUntilCompleted();
        // A committed buffer takes no more commands, so the pointer is cleared and must not be
        // used between frames.
        m_render->command_buffer = nullptr;
    }
};

TEST_F(LegendGpu, AtlasTextureBacksDrawListGlyphsAndIsReleasedAtOnce) {
    qel::CustomFontLoader loader(&qel::font_Futura);
    ASSERT_TRUE(
        loader.init(qel::font_Futura.width, qel::font_Futura.height, qel::burn_in_font_data, 4, true));
    ASSERT_FALSE(loader.texture.is_null());
    const texture_data* slot = m_resources->get_texture_data(loader.texture);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->desc.width, 119);
    EXPECT_EQ(slot->desc.height, 50);
    EXPECT_EQ(slot->desc.pixel_format, texture::RGBA8Unorm);
    EXPECT_STREQ(slot->desc.label, "FontLoader");
    const auto pixels = download(m_resources->get_texture_handle(loader.texture), 4);
    // The texture must hold the atlas bytes unchanged, without swapped channels or flipped rows.
    EXPECT_EQ(std::memcmp(pixels.data(), qel::burn_in_font_data, pixels.size()), 0);

    ImGuiContext* context = test_support::imgui_context_without_files();
    ImDrawList list(ImGui::GetDrawListSharedData());
    // This list belongs to no window, so the test prepares it itself: the reset adds the first
    // draw command, and the clip rectangle has to follow it and precede the glyphs.
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    loader.print(&list, {10, 20}, "10", IM_COL32(255, 0, 0, 255));
    loader.print(&list, {10, 20}, L"k", IM_COL32(255, 0, 0, 255));
    // Two glyphs from the narrow string and one from the wide string make three quads of four
    // vertices.
    EXPECT_EQ(list.VtxBuffer.Size, 12);  // one quad per glyph
    EXPECT_EQ(list.CmdBuffer[0].TextureId,
              static_cast<ImTextureID>(m_resources->get_texture_handle(loader.texture)));
    EXPECT_EQ(list.VtxBuffer[0].col, IM_COL32(255, 0, 0, 255));
    // Copied beforehand because release clears the loader's own handle, and the old one is needed
    // to ask whether the texture is gone.
    const texture atlas = loader.texture;
    loader.release();
    EXPECT_TRUE(loader.texture.is_null());
    EXPECT_FALSE(m_resources->is_valid(atlas));
    // Without the texture the draw list gets nothing.
    const int before = list.VtxBuffer.Size;
    loader.print(&list, {0, 0}, "1", IM_COL32_WHITE);
    EXPECT_EQ(list.VtxBuffer.Size, before);
    ImGui::DestroyContext(context);
}

TEST_F(LegendGpu, LegendIsDrawnAtTwiceTheBarSizeAndResolved) {
    qel::tintara engine;
    engine.init(false);
    qel::tintara_settings settings;
    texture gpu, output;
    qel::tintara_scale_settings request;
    request.size = {100, 460};  // bar 40 x 400
    request.editable = false;
    request.to_gpu_resolved = true;
    request.gpu_texture = &gpu;
    request.output_texture = &output;
    frame([&] { engine.draw_tintara_scale(settings, request); });
    ASSERT_FALSE(gpu.is_null());
    ASSERT_FALSE(output.is_null());
    EXPECT_EQ(m_resources->get_texture_data(gpu)->desc.width, 80);
    EXPECT_EQ(m_resources->get_texture_data(gpu)->desc.height, 800);
    EXPECT_EQ(m_resources->get_texture_data(output)->desc.width, 40);
    EXPECT_EQ(m_resources->get_texture_data(output)->desc.height, 400);
    EXPECT_FALSE(engine.overlay.commands().empty());

    // Double size: the two white outlines (the lines at 1 and 2 land on columns 0 and 2), cleared to opaque
    // black inside away from ticks and labels.
    const auto big = download(m_resources->get_texture_handle(gpu), 4);
    // Rows of the big texture are 80 pixels wide. Sample row 420 corresponds to row 210 of the
    // small one.
    auto px = [&](int x, int y) { return &big[(static_cast<std::size_t>(y) * 80 + x) * 4]; };
    for (const int column : {0, 2}) EXPECT_EQ(px(column, 420)[0], 255) << column;
    EXPECT_EQ(px(1, 420)[0], 0);
    EXPECT_EQ(px(40, 420)[0], 0);
    EXPECT_EQ(px(40, 420)[3], 255);
    const auto small = download(m_resources->get_texture_handle(output), 4);
    // Small column 0 covers big columns 0 and 1, one white and one black, which mix to about 127.
    // The threshold of 100 leaves room for rounding.
    EXPECT_GT(small[(210 * 40 + 0) * 4], 100);  // the outlines, averaged down
    EXPECT_EQ(small[(210 * 40 + 20) * 4], 0);

    // A second draw reuses both textures.
    frame([&] { engine.draw_tintara_scale(settings, request); });
    EXPECT_TRUE(m_resources->is_valid(gpu));
    // The request only points at the test's handles, so the test releases both textures itself.
    m_resources->release(gpu);
    m_resources->release(output);
    engine.release();
}

}  // namespace
