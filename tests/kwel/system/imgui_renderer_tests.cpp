// Tests of the interface renderer on the Metal stand-in: window background blending, clipping, text, a frame
// of the demo window, pictures stored as texels where they are opaque, and interface drawing stored with the
// bytes of the general paths.
#include <gtest/gtest.h>

#include <imgui.h>
#include <Metal/Metal.hpp>
#include <MetalCPU/testing.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kwel/system/imgui_impl_metal.h"
#include "tests/support/imgui_context.h"

namespace {

// The RGBA8 texels of a w x h picture, opaque but for rows band_from to band_to - 1.
std::vector<uint8_t> picture_texels(int w, int h, int band_from, int band_to) {
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t row = i / 4 / w;
        pixels[i] = i % 4 == 3 ? (row >= size_t(band_from) && row < size_t(band_to) ? uint8_t(i * 7) : 255)
                               : static_cast<uint8_t>((i * 29) >> 2);
    }
    return pixels;
}

class ImGuiRendererTest : public ::testing::Test {
protected:
    static constexpr int width = 400, height = 300;

    void SetUp() override {
        pool = NS::AutoreleasePool::alloc()->init();
        device = MTL::CreateSystemDefaultDevice();
        queue = device->newCommandQueue();
        context = test_support::imgui_context_without_files();
        ImGui::StyleColorsDark();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60;
        ASSERT_TRUE(ImGui_ImplMetal_Init(device));
        auto* d =
            MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatBGRA8Unorm, width, height, false);
        d->setUsage(MTL::TextureUsageRenderTarget);
        d->setStorageMode(MTL::StorageModeShared);
        target = device->newTexture(d);
    }

    void TearDown() override {
        ImGui_ImplMetal_Shutdown();
        ImGui::DestroyContext(context);
        target->release();
        queue->release();
        device->release();
        pool->drain();
    }

    // The frame of `ui` with the rasteriser's shortcuts and the texel forms off (first), then on.
    template <class F>
    std::array<std::vector<uint8_t>, 2> frames_without_and_with_shortcuts(F&& ui) {
        std::array<std::vector<uint8_t>, 2> stored;
        for (bool shortcuts : {false, true}) {
            mtl_cpu::testing::set_raster_shortcuts(shortcuts);
            mtl_cpu::testing::set_fragment_texel_writes(shortcuts);
            stored[shortcuts] = frame(ui);
            mtl_cpu::testing::set_raster_shortcuts(true);
            mtl_cpu::testing::set_fragment_texel_writes(true);
        }
        return stored;
    }

    // One interface frame drawn by `ui` into the target cleared to grey 0.1; returns BGRA pixels.
    template <class F>
    std::vector<uint8_t> frame(F&& ui) {
        auto* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
        pass->colorAttachments()->object(0)->setTexture(target);
        pass->colorAttachments()->object(0)->setLoadAction(MTL::LoadActionClear);
        pass->colorAttachments()->object(0)->setClearColor(MTL::ClearColor(0.1, 0.1, 0.1, 1));
        ImGui_ImplMetal_NewFrame(pass);
        ImGui::NewFrame();
        ui();
        ImGui::Render();
        MTL::CommandBuffer* cb = queue->commandBuffer();
        MTL::RenderCommandEncoder* encoder = cb->renderCommandEncoder(pass);
        ImGui_ImplMetal_RenderDrawData(ImGui::GetDrawData(), cb, encoder);
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        EXPECT_EQ(cb->status(), MTL::CommandBufferStatusCompleted);
        std::vector<uint8_t> out(width * height * 4);
        target->getBytes(out.data(), width * 4, MTL::Region(0, 0, width, height), 0);
        return out;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
        return &px[(y * width + x) * 4];
    }

    // The frames' target becomes a new one of `format`.
    void use_target(MTL::PixelFormat format) {
        auto* d = MTL::TextureDescriptor::texture2DDescriptor(format, width, height, false);
        d->setUsage(MTL::TextureUsageRenderTarget);
        d->setStorageMode(MTL::StorageModeShared);
        target->release();
        target = device->newTexture(d);
    }

    // A w x h texture of `format` holding the rows at `texels`, for drawing.
    MTL::Texture* new_texture(MTL::PixelFormat format, int w, int h, const void* texels, size_t row_bytes) {
        auto* d = MTL::TextureDescriptor::texture2DDescriptor(format, w, h, false);
        d->setUsage(MTL::TextureUsageShaderRead);
        d->setStorageMode(MTL::StorageModeShared);
        MTL::Texture* t = device->newTexture(d);
        t->replaceRegion(MTL::Region(0, 0, w, h), 0, texels, row_bytes);
        return t;
    }

    NS::AutoreleasePool* pool = nullptr;
    MTL::Device* device = nullptr;
    MTL::CommandQueue* queue = nullptr;
    MTL::Texture* target = nullptr;
    ImGuiContext* context = nullptr;
};

TEST_F(ImGuiRendererTest, WindowBackgroundIsBlendedOverTheClearColourInsideItsRectangleOnly) {
    auto ui = [] {
        ImGui::SetNextWindowPos(ImVec2(50, 40));
        ImGui::SetNextWindowSize(ImVec2(200, 150));
        ImGui::Begin("Levels", nullptr, ImGuiWindowFlags_NoTitleBar);
        ImGui::Text("Tintara");
        ImGui::End();
    };
    const auto px = frame(ui);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const int expected = static_cast<int>(std::lround((bg.x * bg.w + 0.1f * (1 - bg.w)) * 255));
    EXPECT_EQ(at(px, 10, 10)[2], 26) << "outside the window: the clear colour";
    EXPECT_NEAR(at(px, 150, 170)[2], expected, 1) << "inside: the window background over the clear colour";
    EXPECT_EQ(at(px, 260, 100)[2], 26) << "right of the window";
    // The text row holds bright glyph pixels, the row below the window none.
    int bright = 0;
    for (int y = 40; y < 70; ++y) {
        for (int x = 50; x < 250; ++x) bright += at(px, x, y)[1] > 180;
    }
    EXPECT_GT(bright, 20);
}

TEST_F(ImGuiRendererTest, ClipRectanglesBecomeScissors) {
    // A child region clips a long line of text at its right edge.
    auto ui = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, height));
        ImGui::Begin("Clip", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground);
        ImGui::BeginChild("narrow", ImVec2(100, 60), false);
        ImGui::Text("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
        ImGui::EndChild();
        ImGui::End();
    };
    const auto px = frame(ui);
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < width; ++x) {
            if (at(px, x, y)[1] > 150) (x < pad.x + 100 ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST_F(ImGuiRendererTest, DemoWindowFrameIsDrawnWithManyColours) {
    auto ui = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, height));
        ImGui::ShowDemoWindow();
    };
    frame(ui);  // the first frame sizes the windows
    const auto px = frame(ui);
    std::set<uint32_t> colours;
    for (int i = 0; i < width * height; ++i) colours.insert(reinterpret_cast<const uint32_t*>(px.data())[i]);
    EXPECT_GT(colours.size(), 20u);
}

// A picture drawn as an image (scaled, as the viewer draws its frames into the window) stores the same bytes
// whether the fragment stage's texel form writes its opaque spans or the colour form blends every pixel: in
// both window byte orders, under white, grey and translucent tints, over a picture whose texels are opaque
// but for a translucent band, reaching past the window's edge and partly under a window.
TEST_F(ImGuiRendererTest, PicturesStoreTheSameBytesWithAndWithoutTexelForms) {
    constexpr int pw = 97, ph = 61;
    const std::vector<uint8_t> pixels = picture_texels(pw, ph, 40, 44);
    MTL::Texture* picture = new_texture(MTL::PixelFormatRGBA8Unorm, pw, ph, pixels.data(), pw * 4);
    for (MTL::PixelFormat format : {MTL::PixelFormatBGRA8Unorm, MTL::PixelFormatRGBA8Unorm}) {
        use_target(format);
        for (const ImU32 tint : {IM_COL32_WHITE, IM_COL32(50, 50, 50, 255), IM_COL32(255, 255, 255, 128)}) {
            auto ui = [&] {
                ImGui::GetBackgroundDrawList()->AddImage(static_cast<ImTextureID>(picture), ImVec2(13.5f, 7),
                                                         ImVec2(width + 20.0f, 250.25f), ImVec2(0, 0),
                                                         ImVec2(1, 1), tint);
                ImGui::SetNextWindowPos(ImVec2(200, 150));
                ImGui::SetNextWindowSize(ImVec2(120, 80));
                ImGui::Begin("Over the picture");
                ImGui::Text("Tintara");
                ImGui::End();
            };
            frame(ui);  // the first frame places the window
            std::vector<uint8_t> stored[2];
            for (bool texel_forms : {false, true}) {
                mtl_cpu::testing::set_fragment_texel_writes(texel_forms);
                stored[texel_forms] = frame(ui);
                mtl_cpu::testing::set_fragment_texel_writes(true);
            }
            EXPECT_EQ(stored[0], stored[1]) << "format " << format << " tint " << std::hex << tint;
            // The picture is there: its opaque top-left texel, under the tint, at the rectangle's corner.
            const std::string where = "format " + std::to_string(format) + " tint " + std::to_string(tint);
            EXPECT_NE(stored[1][(10 * width + 20) * 4], 26) << where;
        }
    }
    picture->release();
}

// Interface drawing (flat fills of every kind of alpha, wide and a pixel or two across, anti-aliased lines
// and outlines, text, a table one texel wide drawn as a bar, a translucent image) stores the bytes of the
// general paths, with every shortcut and texel form off, in both window byte orders: flat fills stored or
// blended once per span, eight pixels blended at a time, short translucent spans refused by their first
// sample.
TEST_F(ImGuiRendererTest, InterfaceStoresTheBytesOfTheGeneralPaths) {
    // A colour table one texel wide, as the legend's bar, with colours beyond 1 and an alpha below it.
    std::vector<float> table(64 * 4);
    for (int i = 0; i < 64; ++i) {
        const float f = static_cast<float>(i) / 63;
        const float entry[4] = {f, 1.0f - f, 1.5f * f - 0.2f, i == 40 ? 0.5f : 1.0f};
        std::copy(entry, entry + 4, table.begin() + 4 * i);
    }
    MTL::Texture* bar = new_texture(MTL::PixelFormatRGBA32Float, 1, 64, table.data(), 16);
    // A translucent 8-bit image whose alphas take every value.
    constexpr int iw = 16, ih = 16;
    std::vector<uint8_t> glyphs(iw * ih * 4);
    for (size_t i = 0; i < glyphs.size(); ++i)
        glyphs[i] = i % 4 == 3 ? static_cast<uint8_t>(i / 4) : static_cast<uint8_t>(255 - (i * 13) % 97);
    MTL::Texture* image = new_texture(MTL::PixelFormatRGBA8Unorm, iw, ih, glyphs.data(), iw * 4);
    struct Case {
        const char* what;
        std::function<void(ImDrawList*)> draw;
    };
    const ImU32 alphas[] = {IM_COL32(200, 120, 40, 0), IM_COL32(200, 120, 40, 1), IM_COL32(30, 220, 90, 128),
                            IM_COL32(250, 5, 77, 254), IM_COL32(17, 140, 255, 255)};
    const Case cases[] = {
        {"flat fills, wide and narrow, to the window's edge",
         [&](ImDrawList* dl) {
             float y = 3;
             for (const ImU32 c : alphas) {
                 dl->AddRectFilled(ImVec2(-5, y), ImVec2(width + 5.0f, y + 6), c);
                 dl->AddRectFilled(ImVec2(20, y + 1), ImVec2(21, y + 9), c);
                 dl->AddRectFilled(ImVec2(30.5f, y + 1), ImVec2(33, y + 9), c);
                 dl->AddRectFilled(ImVec2(width - 11.0f, y + 2), ImVec2(width + 1.0f, y + 5), c);
                 y += 11;
             }
         }},
        {"lines, outlines and text",
         [&](ImDrawList* dl) {
             for (int i = 0; i < 5; ++i) {
                 const ImU32 c = alphas[i];
                 const float x = 10.0f + 70.0f * static_cast<float>(i);
                 dl->AddLine(ImVec2(x, 70), ImVec2(x + 60, 95.5f), c, 1.0f);
                 dl->AddLine(ImVec2(x, 100.5f), ImVec2(x + 40, 100.5f), c, 1.0f);
                 dl->AddRect(ImVec2(x, 110), ImVec2(x + 50, 180), c, 0.0f, 0, 2.0f);
                 dl->AddText(ImVec2(x + 3, 120), c | IM_COL32(0, 0, 0, 255), "Tintara 100%");
                 dl->AddText(ImVec2(x + 3, 140), c, "0.5 nits");
             }
         }},
        {"a table bar and a translucent image, tinted",
         [&](ImDrawList* dl) {
             dl->AddImage(static_cast<ImTextureID>(bar), ImVec2(15, 60), ImVec2(55, 290), ImVec2(0, 1),
                          ImVec2(1, 0));
             dl->AddImage(static_cast<ImTextureID>(bar), ImVec2(60, 60), ImVec2(62, 290), ImVec2(0, 1),
                          ImVec2(1, 0), IM_COL32(255, 255, 255, 200));
             dl->AddImage(static_cast<ImTextureID>(image), ImVec2(100.25f, 60), ImVec2(390, 297));
             dl->AddImage(static_cast<ImTextureID>(image), ImVec2(70, 200), ImVec2(90, 203), ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32(255, 128, 0, 255));
         }},
    };
    for (MTL::PixelFormat format : {MTL::PixelFormatBGRA8Unorm, MTL::PixelFormatRGBA8Unorm}) {
        use_target(format);
        // Over a picture, so that the fills go over varied texels.
        auto picture = [&] {
            ImGui::GetBackgroundDrawList()->AddImage(static_cast<ImTextureID>(image), ImVec2(0, 0),
                                                     ImVec2(width, height));
        };
        const std::vector<uint8_t> under = frame(picture);
        for (const Case& c : cases) {
            auto ui = [&] {
                picture();
                c.draw(ImGui::GetForegroundDrawList());
            };
            const auto stored = frames_without_and_with_shortcuts(ui);
            EXPECT_EQ(stored[0], stored[1]) << c.what << ", format " << format;
            EXPECT_NE(stored[1], under) << c.what << ": drawn over the picture";
        }
    }
    image->release();
    bar->release();
}

// Pictures drawn scaled (as the viewer fits a frame in its window, whose rows the texel form takes whole)
// store the same bytes as with the rasteriser's shortcuts and the texel forms off: at the viewer's scale, at
// half size and around it, at a third, at their own size, larger, partly left of and past the window, in
// both window byte orders, under white, grey and translucent tints, over a picture whose texels are opaque
// but for a translucent band.
TEST_F(ImGuiRendererTest, ScaledPicturesStoreTheBytesOfTheGeneralPath) {
    constexpr int pw = 480, ph = 270;
    const std::vector<uint8_t> pixels = picture_texels(pw, ph, 200, 203);
    MTL::Texture* picture = new_texture(MTL::PixelFormatRGBA8Unorm, pw, ph, pixels.data(), pw * 4);
    struct Place {
        const char* what;
        float x, y, width;  // the rectangle's height keeps the picture's shape
    };
    const Place places[] = {
        {"the viewer's scale", 13.25f, 19.0f, pw / 1.541f},
        {"half size", 40.0f, 20.0f, pw / 2.0f},
        {"just under half size", 40.5f, 20.0f, pw / 2.03f},
        {"between half and a third", 3.0f, 7.0f, pw / 2.2f},
        {"a third", 100.0f, 50.0f, pw / 3.0f},
        {"its own size", 7.5f, 3.0f, pw},
        {"partly left of the window", -61.3f, 10.0f, 300.0f},
        {"partly past the window", 210.7f, 10.0f, 300.0f},
        {"larger than it is", 5.3f, 2.0f, pw * 1.31f},
    };
    for (MTL::PixelFormat format : {MTL::PixelFormatBGRA8Unorm, MTL::PixelFormatRGBA8Unorm}) {
        use_target(format);
        for (const Place& place : places) {
            for (const ImU32 tint :
                 {IM_COL32_WHITE, IM_COL32(50, 50, 50, 255), IM_COL32(255, 255, 255, 128)}) {
                auto ui = [&] {
                    const float h = place.width * ph / pw;
                    ImGui::GetBackgroundDrawList()->AddImage(
                        static_cast<ImTextureID>(picture), ImVec2(place.x, place.y),
                        ImVec2(place.x + place.width, place.y + h), ImVec2(0, 0), ImVec2(1, 1), tint);
                };
                const auto stored = frames_without_and_with_shortcuts(ui);
                EXPECT_EQ(stored[0], stored[1])
                    << place.what << ": format " << format << " tint " << std::hex << tint;
            }
        }
    }
    picture->release();
}

}  // namespace
