// Bitmap-font text: glyph metrics, measuring, geometry-builder quads and burn-in against the Python
// reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kwel/system/geometry_builder.h"
#include "legend_reference.h"
#include "qel/common/burn_in_font.h"
#include "qel/common/custom_font_loader.h"

namespace {

class FontLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // loaded atlas.
        ASSERT_TRUE(
            loader.init(qel::font_Futura.width, qel::font_Futura.height, qel::burn_in_font_data, 4, false));
    }
    // Each test gets a new fixture and so a new loader; changes to scale and spacing, or a
    // release(), do not reach the next test.
    qel::CustomFontLoader loader{&qel::font_Futura};
};

TEST_F(FontLoaderTest, MeasuresTextAtScaleAndSpacing) {
    loader.scale = 0.5f;
    loader.spacing = 2.0f;
    glm::vec2 size(-1.0f);
    loader.text_size("10k", size);
    // Spacing is scaled as well and counts after the last character: three characters add 3 * 2 *
    // 0.5 = 3, and the glyphs make up the other 20.5.
    EXPECT_FLOAT_EQ(size.x, 23.5f);
    EXPECT_FLOAT_EQ(size.y, 12.0f);
    loader.text_size(L"10k", size);
    EXPECT_FLOAT_EQ(size.x, 23.5f);
    EXPECT_FLOAT_EQ(size.y, 12.0f);
    // A character without a glyph adds only the spacing; the height is at least the baseline's depth.
    loader.text_size(".", size);
    // Spacing 2 at scale 0.5 gives 1. The height of 11 is the baseline depth, 22 atlas pixels, at
    // the same scale.
    EXPECT_FLOAT_EQ(size.x, 1.0f);
    EXPECT_FLOAT_EQ(size.y, 11.0f);
    loader.text_size("", size);
    // The minimum height does not apply to empty text. The zero also has to be written, since size
    // still holds the previous result.
    EXPECT_EQ(size, glm::vec2(0.0f));
}

TEST_F(FontLoaderTest, CharacterMetricsAndMissingGlyphs) {
    loader.scale = 2.0f;
    glm::vec2 uv_min(-1), uv_max(-1), size(-1), origin(-1);
    loader.get_char_uv('1', uv_min, uv_max, size, origin);
    // The glyph '1' fills the atlas from (79, 28) to (88, 49), 9 by 21 pixels. Scale 2 turns that
    // into the size 18 by 42, and the origin (-2, 20) into (-4, 40); the texture coordinates do
    // not scale.
    EXPECT_EQ(uv_min, glm::vec2(79.0f / 119.0f, 28.0f / 50.0f));
    EXPECT_EQ(uv_max, glm::vec2(88.0f / 119.0f, 49.0f / 50.0f));
    EXPECT_EQ(size, glm::vec2(18.0f, 42.0f));
    EXPECT_EQ(origin, glm::vec2(-4.0f, 40.0f));
    // Unknown characters (including a negative char, sign-extended) leave every output as it was.
    for (const char c : {'.', 'K', static_cast<char>(0xE9)}) {
        // 7 is a marker that no lookup has written, so finding it again proves that the outputs
        // were left alone.
        glm::vec2 a(7), b(7), s(7), o(7);
        loader.get_char_uv(c, a, b, s, o);
        EXPECT_EQ(a, glm::vec2(7));
        EXPECT_EQ(o, glm::vec2(7));
    }
    glm::vec2 wide(0);
    loader.get_char_uv(L'%', uv_min, uv_max, wide, origin);
    // The wide-character overload finds the same kind of metrics: '%' is 24 by 23 atlas pixels,
    // doubled by the scale.
    EXPECT_EQ(wide, glm::vec2(48.0f, 46.0f));
}

TEST_F(FontLoaderTest, GeometryBuilderQuadsFollowThePen) {
    loader.scale = 0.5f;
    loader.spacing = 2.0f;
    kwel::system::geometry_builder builder;
    loader.print(builder, {10.0f, 20.0f}, "1.0", 0.0f);
    // '.' has no glyph: no quad, only the spacing advance.
    ASSERT_EQ(builder.commands().size(), 2u);
    const auto& v = builder.vertices();
    // '1': top-left (10 + 1, 20 - 10 + 11), bottom-right + (4.5, 10.5); uv over its atlas rectangle.
    EXPECT_FLOAT_EQ(v[0], 11.0f);
    EXPECT_FLOAT_EQ(v[1], 21.0f);
    EXPECT_FLOAT_EQ(v[2], 79.0f / 119.0f);
    EXPECT_FLOAT_EQ(v[3], 28.0f / 50.0f);
    // Vertices are 8 floats each and quads have 4 vertices, so 3 * 8 is the corner opposite the
    // first, and 4 * 8 below is the first corner of the next quad.
    EXPECT_FLOAT_EQ(v[3 * 8 + 0], 15.5f);
    EXPECT_FLOAT_EQ(v[3 * 8 + 1], 31.5f);
    // Pen after '1': 10 + 1 + 4.5 + 1 = 16.5; after '.': 17.5; '0' starts at 17.5 - 0.5.
    EXPECT_FLOAT_EQ(v[4 * 8 + 0], 17.0f);
    EXPECT_FLOAT_EQ(v[4 * 8 + 1], 21.0f);
    loader.release();
    // Cleared first, so that quads from the earlier print cannot hide what the released loader
    // does.
    builder.clear();
    loader.print(builder, {0, 0}, "10", 0.0f);
    EXPECT_TRUE(builder.commands().empty());
}

TEST_F(FontLoaderTest, ReleaseLeavesNothingToDrawOrMeasure) {
    loader.spacing = 2.0f;
    loader.release();
    EXPECT_TRUE(loader.texture.is_null());
    // release() drops the texture but keeps the pointer to the atlas data it was given.
    EXPECT_EQ(loader.atlas, qel::burn_in_font_data);
    glm::vec2 size;
    loader.text_size("100", size);
    // With the glyphs gone only the spacing counts: three characters at 2 each, at the default
    // scale of 1.
    EXPECT_FLOAT_EQ(size.x, 6.0f);
    std::vector<std::uint32_t> buffer(64 * 32, 0x01020304u);
    loader.print_to_buffer({0, 0}, "100", 0.0f, buffer.data(), 64, 32);
    EXPECT_EQ(buffer, std::vector<std::uint32_t>(64 * 32, 0x01020304u));
}

// Burn-in at several scales, over a coloured background and across the buffer's edges.
TEST_F(FontLoaderTest, BurnInMatchesTheReference) {
    struct row {
        float scale, spacing, x, y;
        const char* text;
    };
    const row rows[] = {
        {1.0f, 0.0f, 4.0f, 3.0f, "10k/%"},
        {0.5f, 2.0f, 2.5f, 1.25f, "+-2345"},
        {2.0f, 2.0f, -9.0f, -7.0f, "6789"},  // cut at the left and top edges
        {1.0f, 1.0f, 70.0f, 30.0f, "100"},   // cut at the right and bottom edges
    };
    constexpr int w = 96, h = 48;
    for (const row& r : rows) {
        std::vector<std::uint8_t> initial(w * h * 4);
        // The pattern repeats every 251 bytes while a row has 384, so neighbouring rows differ and
        // a shifted row would show. Alpha varies too, which tests blending over backgrounds that
        // are not opaque.
        for (std::size_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<std::uint8_t>(i * 7 % 251);
        std::vector<std::uint32_t> buffer(w * h);
        std::memcpy(buffer.data(), initial.data(), initial.size());
        loader.scale = r.scale;
        loader.spacing = r.spacing;
        loader.print_to_buffer({r.x, r.y}, r.text, 0.0f, buffer.data(), w, h);

        // The reference starts from the same background bytes, so the two results can be compared
        // byte for byte.
        engine_tests::reference_job job(w, h, initial);
        job.atlas(r.scale);
        job.line() << "mode text\ntext " << r.x << " " << r.y << " " << r.scale << " " << r.spacing << " "
                   << r.text << "\n";
        const std::vector<std::uint8_t> want = job.run();
        ASSERT_EQ(want.size(), initial.size()) << r.text;
        std::vector<std::uint8_t> got(initial.size());
        std::memcpy(got.data(), buffer.data(), got.size());
        EXPECT_EQ(engine_tests::first_difference(got, want), -1) << r.text;
        // If clipping removed the whole text, both sides would equal the background and agree;
        // this makes sure that something was drawn.
        EXPECT_NE(got, initial) << r.text;
    }
}

TEST_F(FontLoaderTest, BurnInTouchesOnlyCoveredPixelsAndMakesThemOpaque) {
    constexpr int w = 40, h = 30;
    std::vector<std::uint32_t> buffer(w * h, 0x07000000u);
    loader.print_to_buffer({5.0f, 2.0f}, "8", 0.0f, buffer.data(), w, h);
    int covered = 0;
    for (const std::uint32_t px : buffer) {
        // The background has alpha 7, so a pixel drawn with alpha 255 cannot be mistaken for an
        // untouched one, even if its colour is black.
        if (px == 0x07000000u) continue;
        ++covered;
        EXPECT_EQ(px >> 24, 255u);
    }
    EXPECT_GT(covered, 50);
    // The first and last pixels lie outside the glyph, so a fill of the whole buffer would be
    // caught.
    EXPECT_EQ(buffer[0], 0x07000000u);
    EXPECT_EQ(buffer[w * h - 1], 0x07000000u);
}

TEST_F(FontLoaderTest, ScaledAtlasStorageIsReusedAtOneScale) {
    std::vector<std::uint32_t> buffer(32 * 32);
    loader.scale = 0.5f;
    loader.print_to_buffer({0, 0}, "1", 0.0f, buffer.data(), 32, 32);
    // Taken after the first print, because that call builds the scaled atlas.
    const std::uint8_t* storage = loader.scaled_atlas.data();
    // The 119 by 50 atlas at scale 0.5 is 59 by 25: 59.5 is rounded down. At 4 bytes a pixel that
    // makes 5900 bytes.
    EXPECT_EQ(loader.scaled_atlas.size(), 59u * 25u * 4u);
    loader.print_to_buffer({0, 0}, "2", 0.0f, buffer.data(), 32, 32);
    // Another character at the same scale must find the same storage, since the scaled copy holds
    // the whole atlas and does not depend on the text.
    EXPECT_EQ(loader.scaled_atlas.data(), storage);
}

}  // namespace
