// Tests of the interface extras: fonts baked at the sizes of the scale, colours after set-up, font-helper
// factors, image fitting and disabled blocks.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "kwel/app/embedded_fonts.h"
#include "kwel/app/imgui_extras.h"
#include "tests/support/imgui_context.h"

namespace {

// Checks what InitExtraSettings leaves behind in the font atlas, the style and the file names of a
// Dear ImGui context. The fixture makes a fresh context for each of its tests, and set_up passes
// it a scale, a style variant and a small-font setting. Tests that push fonts or disable items
// must also build the atlas, set a display size and open a frame by hand, as no backend does it
// here. The embedded font data and FitSize need no context and are tested without the fixture.
class ExtrasTest : public testing::Test {
protected:
    void SetUp() override {
        context = test_support::imgui_context_without_files();
        ImGui::StyleColorsDark();
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        // The context is already destroyed here, so the pointer may serve only as a key and must
        // not be read through.
        ImGui::ForgetExtraSettings(context);
    }
    void set_up(float scale, bool variant, float small = 0.0f) {
        ImGui::imgui_extra_settings s;
        s.ui_scale = scale;
        s.style_variant = variant;
        s.small_font_factor = small;
        ImGui::InitExtraSettings(s);
    }
    static bool has_config(float pixels, bool merge) {
        // Merged configs add their glyphs to the font before them instead of making a new one, so
        // the flag is matched along with the size. The sizes are scaled floats, hence the
        // tolerance.
        for (const ImFontConfig& c : ImGui::GetIO().Fonts->ConfigData)
            if (c.MergeMode == merge && std::abs(c.SizePixels - pixels) < 1e-3f) return true;
        return false;
    }
    ImGuiContext* context = nullptr;
};

void expect_colour(ImGuiCol slot, float r, float g, float b, float a) {
    const ImVec4 c = ImGui::GetStyle().Colors[slot];
    // 0.002 is about half of one 8-bit colour step (1/255 is about 0.0039), so a visibly different
    // colour fails.
    EXPECT_NEAR(c.x, r, 2e-3f) << ImGui::GetStyleColorName(slot);
    EXPECT_NEAR(c.y, g, 2e-3f) << ImGui::GetStyleColorName(slot);
    EXPECT_NEAR(c.z, b, 2e-3f) << ImGui::GetStyleColorName(slot);
    EXPECT_NEAR(c.w, a, 2e-3f) << ImGui::GetStyleColorName(slot);
}

}  // namespace

TEST(EmbeddedFonts, BlobsAreFontFiles) {
    const unsigned char truetype[4] = {0, 1, 0, 0};
    for (const unsigned char* data :
         {kwel::Helvetica_Regular_ttf_data(), kwel::Helvetica_Cond_ttf_data(),
          kwel::Helvetica_Bold_ttf_data(),
          kwel::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_data()})
        EXPECT_EQ(std::memcmp(data, truetype, 4), 0);
    EXPECT_GT(kwel::Helvetica_Regular_ttf_size(), 100000);
    // get_data is given no length, so the buffer must already have the full reported size before
    // the call.
    std::vector<unsigned char> copy(
        static_cast<size_t>(kwel::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_size()));
    kwel::fontawesome5_pro_regular_400::get_data(copy.data());
    EXPECT_EQ(
        std::memcmp(copy.data(), kwel::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_data(),
                    copy.size()),
        0);
}

TEST_F(ExtrasTest, FontSizesFollowTheScale) {
    set_up(2.0f, true);
    // The base size is 14 at scale 1, so scale 2 gives 28. The merged icons differ from it: 31.5
    // is 1.125 times 28, and 25.2 is 0.9 times 28.
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 28.0f);
    EXPECT_TRUE(has_config(31.5f, true)) << "icons merged into the regular font";
    EXPECT_TRUE(has_config(25.2f, true)) << "icons merged into the condensed font";
    EXPECT_EQ(ImGui::BaseFontSize(), 28.0f);
    // Newer icon code points are drawn with their 4.7 stand-ins.
    const ImFontGlyph* remapped = ImGui::GetIO().FontDefault->FindGlyphNoFallback(0xF2ED);
    // The lookup gives null for a missing glyph, and two missing glyphs would compare equal below.
    ASSERT_NE(remapped, nullptr);
    EXPECT_EQ(remapped, ImGui::GetIO().FontDefault->FindGlyphNoFallback(0xF014));
}

TEST_F(ExtrasTest, ColoursAfterSetUp) {
    set_up(1.0f, false);
    expect_colour(ImGuiCol_Text, 1, 1, 1, 1);
    expect_colour(ImGuiCol_TextDisabled, 0.34f, 0.34f, 0.34f, 1);
    expect_colour(ImGuiCol_FrameBg, 0.2125f, 0.2125f, 0.2125f, 0.94f);
    // The resting button is the hovered colour times 0.85 (0.38 gives 0.323, 0.69 gives 0.5865,
    // 0.94 gives 0.799), at alpha 0.4 instead of 1.
    expect_colour(ImGuiCol_Button, 0.323f, 0.5865f, 0.799f, 0.4f);
    expect_colour(ImGuiCol_ButtonHovered, 0.38f, 0.69f, 0.94f, 1);
    expect_colour(ImGuiCol_WindowBg, 0.051f, 0.051f, 0.051f, 0.94f);
    expect_colour(ImGuiCol_TabActive, 0.62f, 0.62f, 0.62f, 0.5f);
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, 3.0f);
    EXPECT_EQ(ImGui::GetStyle().FrameBorderSize, 1.0f);
    // This second set-up runs on the style the first one left, and the variant must still turn the
    // window background from 0.051 grey to black with the same alpha.
    set_up(1.0f, true);
    expect_colour(ImGuiCol_WindowBg, 0, 0, 0, 0.94f);
}

TEST_F(ExtrasTest, SmallFontFactorsAndNearestBakedFonts) {
    struct row {
        float setting, factor;
    };
    // The factors follow 0.625 + 0.75 * setting, with the setting held to 0..1: 0.5 gives 1.0, -1
    // counts as 0 and 3 counts as 1.
    for (const row& r : {row{-1, 0.625f}, {0, 0.625f}, {0.5f, 1.0f}, {1, 1.375f}, {3, 1.375f}}) {
        set_up(1.0f, true, r.setting);
        EXPECT_FLOAT_EQ(ImGui::SmallFontFactor(), r.factor) << r.setting;
    }
    // The loop ended with a setting of 3, so 0 is set again to get the smallest factor: 14 * 0.625
    // = 8.75 pixels.
    set_up(1.0f, true, 0.0f);
    // NewFrame asserts that the atlas is built and the display size is not negative, so both come
    // first.
    ImGui::GetIO().Fonts->Build();
    ImGui::GetIO().DisplaySize = ImVec2(100, 100);
    ImGui::NewFrame();
    ImGui::PushSmallFont(false);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f * 0.625f);
    ImGui::PopFont();
    ImGui::PushBigFont();
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f * 1.375f);
    ImGui::PopFont();
    ImGui::PushBoldFont();
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f);
    ImGui::PopFont();
    ImGui::EndFrame();
}

TEST_F(ExtrasTest, ContextNeverSetUpKeepsTheCurrentFont) {
    ImGui::GetIO().Fonts->Build();
    ImGui::GetIO().DisplaySize = ImVec2(100, 100);
    ImGui::NewFrame();
    ImFont* before = ImGui::GetFont();
    // With no set-up there is no condensed font to choose. The call must still push something, or
    // the PopFont below would have nothing to match.
    ImGui::PushCondensedFont(1.0f);
    EXPECT_EQ(ImGui::GetFont(), before);
    ImGui::PopFont();
    {
        // The inner blocks matter: the destructor ends the disabled state, so the flag is checked
        // inside the block and again after it.
        ImGui::Disabler off(false, "never shown");
        EXPECT_EQ(ImGui::GetStyle().Alpha, 1.0f);
        EXPECT_FALSE(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled);
    }
    {
        ImGui::Disabler on(true);
        EXPECT_TRUE(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled);
    }
    EXPECT_FALSE(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled);
    ImGui::EndFrame();
}

// The library keeps a layout (and log) only at an absolute path: an empty or relative one would land in the
// working folder (a product folder read with HOME unset starts with a literal "~").
TEST_F(ExtrasTest, FilesAreKeptOnlyAtAbsolutePaths) {
    const struct {
        std::string path;
        const char* kept;
    } cases[] = {
        {"", nullptr},
        {"imgui.ini", nullptr},
        {"~/Library/Application Support/Tintara/preseteditorimgui.ini", nullptr},
        {"/home/u/Library/Application Support/Tintara/preseteditorimgui.ini",
         "/home/u/Library/Application Support/Tintara/preseteditorimgui.ini"},
    };
    for (const auto& c : cases) {
        ImGui::imgui_extra_settings s;
        s.ini_path = c.path;
        // An empty path stays empty here. Adding the suffix would turn the empty case into the
        // relative name ".log".
        s.log_path = c.path.empty() ? "" : c.path + ".log";
        ImGui::InitExtraSettings(s);
        const ImGuiIO& io = ImGui::GetIO();
        if (!c.kept) {
            EXPECT_EQ(io.IniFilename, nullptr) << c.path;
            EXPECT_EQ(io.LogFilename, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(io.IniFilename, nullptr) << c.path;
        EXPECT_STREQ(io.IniFilename, c.kept);
        // Building a std::string from null is undefined, so the test stops here if no log name was
        // set.
        ASSERT_NE(io.LogFilename, nullptr) << c.path;
        EXPECT_EQ(std::string(io.LogFilename), std::string(c.kept) + ".log");
    }
}

TEST(ImageFit, SizesKeepTheAspectAndNeverEnlarge) {
    // The smaller of the two ratios wins: 960/1920 = 0.5 against 1000/1080 = 0.93, so the height
    // becomes 1080 * 0.5 = 540.
    const ImVec2 big = ImGui::FitSize(1920, 1080, 960, 1000);
    EXPECT_EQ(big.x, 960.0f);
    EXPECT_EQ(big.y, 540.0f);
    const ImVec2 small = ImGui::FitSize(100, 50, 960, 1000);
    EXPECT_EQ(small.x, 100.0f);
    EXPECT_EQ(small.y, 50.0f);
    // Here the height limits: 500/2000 = 0.25 against 800/1000 = 0.8, which gives 250 by 500.
    const ImVec2 tall = ImGui::FitSize(1000, 2000, 800, 500);
    EXPECT_EQ(tall.x, 250.0f);
    EXPECT_EQ(tall.y, 500.0f);
    // An empty image has no ratio to work with, so its width must come out as 0.
    EXPECT_EQ(ImGui::FitSize(0, 10, 100, 100).x, 0.0f);
}
