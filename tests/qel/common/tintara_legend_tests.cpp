// The burnt-in level legend and its line drawer: layout rules and whole strips against the Python reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "legend_reference.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"
#include "qel/common/tintara_scale.h"
#include "qel/common/tintara_table.h"
#include "tests/support/log_capture.h"

namespace {

using pixel = std::pair<int, int>;

// Checks the legend drawn on the CPU into a byte strip, and the line drawer cpu_geometry_builder
// by itself. For the drawer, lit_pixels turns a buffer into the set of pixels whose red byte is
// 255, which is compared with an expected set. LegendTest builds one packed table in SetUp, and
// strip_request ties that table and a strip of the test's own to a drawing request. The tests then
// change single fields of the request and look at chosen pixels. The last test draws whole strips
// with fresh engines and compares them byte by byte with the output of a reference job.
std::set<pixel> lit_pixels(const std::vector<std::uint8_t>& rgba, int width) {
    std::set<pixel> lit;
    for (std::size_t p = 0; p < rgba.size() / 4; ++p)
        if (rgba[4 * p] == 255) lit.insert({static_cast<int>(p) % width, static_cast<int>(p) / width});
    return lit;
}

TEST(CpuGeometryBuilder, LinesWalkFromStartAndExcludeTheEnd) {
    struct row {
        glm::vec2 from, to;
        std::set<pixel> want;
    };
    // The first two rows draw the same span in both directions, which shows that the pixel left
    // out is the one at `to` and not the one with the larger coordinate. A line that stays within
    // one pixel draws nothing.
    const std::vector<row> rows = {
        {{0, 2}, {4, 2}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {{4, 2}, {0, 2}, {{4, 2}, {3, 2}, {2, 2}, {1, 2}}},
        {{10, 0}, {0, 10}, {{10, 0}, {9, 1}, {8, 2}, {7, 3}, {6, 4}, {5, 5}, {4, 6}, {3, 7}, {2, 8}, {1, 9}}},
        {{5, 5}, {5, 5}, {}},
        {{5, 5}, {5.5f, 5.9f}, {}},
        {{-2, 1}, {3, 1}, {{0, 1}, {1, 1}, {2, 1}}},  // clipped, not dropped
        {{12, 3}, {15, 3}, {}},                       // wholly outside
    };
    for (const row& r : rows) {
        std::vector<std::uint8_t> buffer(12 * 12 * 4, 0);
        qel::cpu_geometry_builder cpu{buffer.data(), 12, 12, 4};
        // Red 1.0 gives the 255 that lit_pixels looks for. Green 0.5 gives 127.5, expected below
        // as 127, so colours are cut and not rounded up.
        cpu.add_line(r.from, r.to, glm::vec4(1.0f, 0.5f, 0.0f, 1.0f));
        EXPECT_EQ(lit_pixels(buffer, 12), r.want) << r.from.x << "," << r.from.y;
        for (const pixel& p : r.want) EXPECT_EQ(buffer[4 * (p.second * 12 + p.first) + 1], 127);
    }
    // Without a buffer the call must return before writing. There is nothing to compare: a write
    // through the null pointer would crash the test.
    qel::cpu_geometry_builder none{nullptr, 12, 12, 4};
    none.add_line({0, 0}, {5, 0}, glm::vec4(1.0f));
}

TEST(CpuGeometryBuilder, RectangleOutlineIsClosed) {
    std::vector<std::uint8_t> buffer(8 * 8 * 4, 0);
    qel::cpu_geometry_builder cpu{buffer.data(), 8, 8, 4};
    // Both corners belong to the outline although a single line leaves out its end. The result is
    // a 5 x 4 frame of 5 + 5 + 2 + 2 = 14 pixels.
    cpu.add_rect({1, 1}, {5, 4}, glm::vec4(1.0f));
    std::set<pixel> want;
    for (int x = 1; x <= 5; ++x) want.insert({x, 1}), want.insert({x, 4});
    for (int y = 1; y <= 4; ++y) want.insert({1, y}), want.insert({5, y});
    EXPECT_EQ(lit_pixels(buffer, 8), want);
}

// Gives each test a fresh engine with default settings and the packed table made from them.
class LegendTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.init(true);
        engine.process(settings, packed.data());
    }
    void TearDown() override { engine.release(); }

    // Sizes and zeroes the strip, then stores its raw pointer in the request. The strip must
    // therefore outlive the draw and must not be resized after this call, while refilling it in
    // place is fine. The table pointer refers to the fixture's own vector.
    qel::tintara_scale_settings strip_request(std::vector<std::uint8_t>& strip, int w, int h, float scale) {
        strip.assign(static_cast<std::size_t>(w) * h * 4, 0);
        qel::tintara_scale_settings r;
        r.size = {static_cast<float>(w), static_cast<float>(h)};
        r.editable = false;
        r.table_data = packed.data();
        r.table_size = packed.size();
        r.table_packed = 1;
        r.to_buffer = true;
        r.scale = scale;
        // Without clearing, pixels that the legend does not touch keep the zeros set above. Tests
        // about clearing switch it on themselves.
        r.clear_buffer = false;
        r.buffer = strip.data();
        r.buffer_size = strip.size();
        r.buffer_width = static_cast<std::uint32_t>(w);
        r.buffer_height = static_cast<std::uint32_t>(h);
        return r;
    }
    const std::uint8_t* at(const std::vector<std::uint8_t>& strip, int w, int x, int y) {
        return &strip[4 * (static_cast<std::size_t>(y) * w + x)];
    }

    qel::tintara engine;
    qel::tintara_settings settings;
    // Written with = because a member initialiser cannot use parentheses directly, and braces
    // could be read as a list of elements.
    std::vector<std::uint32_t> packed = std::vector<std::uint32_t>(qel::table_size);
};

// An area with a zero or negative side must return before the clear as well: clear_buffer is on,
// yet the strip keeps its 9s. The buffer itself is a valid 16 x 16, so only the size can be the
// cause.
TEST_F(LegendTest, EmptyAreaDrawsNothing) {
    std::vector<std::uint8_t> strip;
    for (const glm::vec2 size : {glm::vec2(0, 100), glm::vec2(40, 0), glm::vec2(-1, 5)}) {
        qel::tintara_scale_settings r = strip_request(strip, 16, 16, 1.0f);
        std::fill(strip.begin(), strip.end(), 9);
        r.clear_buffer = true;
        r.size = size;
        EXPECT_FALSE(engine.draw_tintara_scale(settings, r));
        EXPECT_EQ(strip, std::vector<std::uint8_t>(strip.size(), 9));
    }
}

// The draw returns true only in the call where the bar width switches between 40 and 26, not while
// the setting stays the same. The width is remembered in the engine, so the order of the calls
// matters. Labels go from scale 0.5 to 0.3 with it.
TEST_F(LegendTest, CompactSwitchChangesTheBarOnceAndShrinksLabels) {
    std::vector<std::uint8_t> strip;
    qel::tintara_scale_settings r = strip_request(strip, 30, 200, 1.0f);
    EXPECT_FALSE(engine.draw_tintara_scale(settings, r));
    EXPECT_FLOAT_EQ(engine.font_loader->scale, 0.5f);
    r.compact = true;
    EXPECT_TRUE(engine.draw_tintara_scale(settings, r));
    EXPECT_FLOAT_EQ(engine.bar_width, 26.0f);
    EXPECT_FLOAT_EQ(engine.font_loader->scale, 0.3f);
    EXPECT_FALSE(engine.draw_tintara_scale(settings, r));
    r.compact = false;
    EXPECT_TRUE(engine.draw_tintara_scale(settings, r));
    EXPECT_FLOAT_EQ(engine.bar_width, 40.0f);
    // The screen bar follows the margins: default (15, 30) for negative or NaN components.
    r.margins = {-1.0f, std::nanf("")};
    r.origin = {100, 50};
    engine.draw_tintara_scale(settings, r);
    // With the default margins the corner is (100 + 15, 50 + 30) = (115, 80). The far corner adds
    // the bar width of 40 in x and is 50 + 200 - 30 = 220 in y. These are screen coordinates, set
    // even when drawing to a buffer.
    EXPECT_EQ(engine.bar_min, glm::vec2(115, 80));
    EXPECT_EQ(engine.bar_max, glm::vec2(155, 220));
}

// The plug-in's strip of a 1920 x 1080 frame: 76 x 993 at scale 2.
TEST_F(LegendTest, PluginStripFrameTicksAndBar) {
    constexpr int w = 76, h = 993;
    std::vector<std::uint8_t> strip;
    engine.draw_tintara_scale(settings, strip_request(strip, w, h, 2.0f));
    const std::uint8_t white[4] = {255, 255, 255, 255};
    // Scale 2 gives two outlines, at columns 1 and 2 on the left and 75 and 74 on the right, and
    // likewise for the rows. Column 38 is the middle, out of reach of the side ticks.
    for (const int inset : {1, 2}) {
        EXPECT_EQ(std::memcmp(at(strip, w, inset, 500), white, 4), 0) << inset;
        EXPECT_EQ(std::memcmp(at(strip, w, w - inset, 500), white, 4), 0) << inset;
        EXPECT_EQ(std::memcmp(at(strip, w, 38, inset), white, 4), 0) << inset;
        EXPECT_EQ(std::memcmp(at(strip, w, w - inset, h - inset), white, 4), 0) << inset;
    }
    // The frame runs from (1, 1) and (2, 2) to the far edges less 1 and 2: the top row shows entry 1023, the
    // third row from the bottom entry 3.
    auto bytes = [](std::uint32_t word) {
        // The first channel sits in the highest byte of a packed word, so 0x11223344 becomes the
        // bytes 11, 22, 33, 44 whatever the machine's byte order.
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    };
    // Row 0 lies outside the outlines and so shows the table. Row 990 is the last one above the
    // bottom pair, and 3 / 993 * 1023 = 3.09 leads to entry 3.
    EXPECT_EQ(std::vector<std::uint8_t>(at(strip, w, 38, 0), at(strip, w, 38, 0) + 4), bytes(packed[1023]));
    EXPECT_EQ(std::vector<std::uint8_t>(at(strip, w, 38, h - 3), at(strip, w, 38, h - 3) + 4),
              bytes(packed[3]));
    // The 10 % tick (labelled): two rows, 10 pixels at the left and from 64 on at the right.
    const int y = static_cast<int>(993.0f * 90.0f / 100.0f);
    // 993 * 0.9 = 893.7 is cut to 893, so the tick fills rows 893 and 894.
    for (const int row : {y, y + 1}) {
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(std::memcmp(at(strip, w, x, row), white, 4), 0) << x << " " << row;
        // The right tick ends at column 73, just before the outlines at 74 and 75, so it too is 10
        // pixels long.
        for (int x = 64; x < 74; ++x)
            EXPECT_EQ(std::memcmp(at(strip, w, x, row), white, 4), 0) << x << " " << row;
    }
    EXPECT_NE(std::memcmp(at(strip, w, 10, y), white, 4), 0);
    // The 5 % tick (unlabelled) is 6 pixels long.
    const int y5 = static_cast<int>(993.0f * 95.0f / 100.0f);
    // The tick covers columns 0 to 5 of row 943, so column 5 is its last white pixel and column 6
    // must show the bar again.
    EXPECT_EQ(std::memcmp(at(strip, w, 5, y5), white, 4), 0);
    EXPECT_NE(std::memcmp(at(strip, w, 6, y5), white, 4), 0);
}

TEST_F(LegendTest, FrameOutlinesFollowTheScale) {
    struct row {
        float scale;
        int outlines;
    };
    // Scale 1 still gets two outlines, while 3.4 gets three.
    for (const row r : {row{1.0f, 2}, row{2.0f, 2}, row{3.4f, 3}}) {
        std::vector<std::uint8_t> strip;
        qel::tintara_scale_settings request = strip_request(strip, 60, 400, r.scale);
        // Without table colours the background stays zero, so a white entry cannot be taken for an
        // outline.
        request.table_data = nullptr;
        engine.draw_tintara_scale(settings, request);
        // Goes one inset beyond the expected count to show that the outlines also stop there.
        for (int k = 1; k <= r.outlines + 1; ++k)
            EXPECT_EQ(at(strip, 60, k, 210)[0] == 255, k <= r.outlines) << r.scale << " inset " << k;
    }
}

TEST_F(LegendTest, LabelsAndTicksSitAtWholePercents) {
    settings.scale_type = static_cast<int>(qel::scale_type::Bit8);
    std::vector<std::uint8_t> strip;
    qel::tintara_scale_settings r = strip_request(strip, 30, 100, 1.0f);
    r.table_data = nullptr;
    engine.draw_tintara_scale(settings, r);
    // Row 240 (94.1 %) ticks at 94 %: row 6 of a 100-pixel bar, not row 5.
    EXPECT_EQ(at(strip, 30, 0, 6)[0], 255);
    EXPECT_EQ(at(strip, 30, 0, 5)[0], 0);
}

// The size is one byte short of the 20 * 50 * 4 = 4000 needed. The draw must then skip the clear
// as well as the legend and log one error. The vector really has 4000 bytes, so only the stated
// size is tested.
TEST_F(LegendTest, BufferSmallerThanItsSizeIsLeftAlone) {
    LogCapture log;
    std::vector<std::uint8_t> strip;
    qel::tintara_scale_settings r = strip_request(strip, 20, 50, 1.0f);
    r.buffer_size -= 1;
    r.clear_buffer = true;
    std::fill(strip.begin(), strip.end(), 3);
    engine.draw_tintara_scale(settings, r);
    EXPECT_EQ(strip, std::vector<std::uint8_t>(strip.size(), 3));
    EXPECT_EQ(log.count_level("error"), 1);
}

TEST_F(LegendTest, OneRowBarShowsTheTopEntry) {
    std::vector<std::uint8_t> strip;
    qel::tintara_scale_settings r = strip_request(strip, 8, 1, 1.0f);
    engine.draw_tintara_scale(settings, r);
    // The top byte of the packed word is the first channel, compared at the middle column.
    EXPECT_EQ(at(strip, 8, 4, 0)[0], static_cast<std::uint8_t>(packed[1023] >> 24));
}

// Whole strips, pixel for pixel, for packed and float tables, every layout switch and several units.
TEST_F(LegendTest, StripsMatchTheReference) {
    // w and h are the buffer's dimensions, origin and size the legend's area in it, which need not
    // coincide.
    struct row {
        int w, h;
        float scale;
        int unit, mode;
        bool packed_table, clear, scale_layout, compact;
        glm::vec2 origin, size;
    };
    // The first three areas fill their buffer. The fourth is an inset area with the compact
    // layout, and the last starts at x = -3, so its left edge has to be clipped.
    const row rows[] = {
        {76, 993, 2.0f, 0, 0, true, false, false, false, {0, 0}, {76, 993}},
        {38, 496, 1.0f, 1, 0, true, false, false, false, {0, 0}, {38, 496}},
        {60, 300, 3.4f, 4, 1, false, true, false, false, {0, 0}, {60, 300}},
        {120, 340, 1.5f, 2, 0, true, true, true, true, {5, 2}, {60, 220}},
        {50, 260, 1.0f, 5, 1, false, false, true, false, {-3, 0}, {40, 260}},
    };
    for (const row& c : rows) {
        qel::tintara e;
        // Each case gets its own engine, because the compact switch leaves its bar width behind
        // and the reference is always told 40.
        e.init(true);
        qel::tintara_settings s;
        s.scale_type = c.unit;
        s.mode = c.mode;
        std::vector<std::uint32_t> words(qel::table_size);
        std::vector<float> floats(4 * qel::table_size);
        e.process(s, words.data());
        e.process(s, floats.data());
        std::vector<std::uint8_t> initial(static_cast<std::size_t>(c.w) * c.h * 4);
        // A varied background shows which pixels the legend leaves alone. As 13 is odd, the
        // pattern runs through all 256 byte values.
        for (std::size_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<std::uint8_t>(i * 13 % 256);

        std::vector<std::uint8_t> strip = initial;
        // Filled in by hand because strip_request would overwrite the patterned strip with zeros.
        qel::tintara_scale_settings r;
        r.origin = c.origin;
        r.size = c.size;
        r.editable = false;
        r.table_data = c.packed_table ? static_cast<const void*>(words.data()) : floats.data();
        r.table_packed = c.packed_table ? 1 : 0;
        r.compact = c.compact;
        r.to_buffer = true;
        r.scale = c.scale;
        r.clear_buffer = c.clear;
        r.scale_layout = c.scale_layout;
        r.buffer = strip.data();
        r.buffer_size = strip.size();
        r.buffer_width = static_cast<std::uint32_t>(c.w);
        r.buffer_height = static_cast<std::uint32_t>(c.h);
        e.draw_tintara_scale(s, r);
        e.release();

        // The reference starts from what the draw should find: zeros when the buffer is cleared
        // first, otherwise the same pattern.
        engine_tests::reference_job job(c.w, c.h,
                                        c.clear ? std::vector<std::uint8_t>(initial.size()) : initial);
        // The atlas is scaled by the label scale times the drawing scale: 0.5 * 2.0 = 1.0 for the
        // first case, 0.3 * 1.5 = 0.45 for the compact one.
        job.atlas((c.compact ? 0.3f : 0.5f) * c.scale);
        if (c.packed_table)
            job.table("packed", words);
        else
            job.table("float", floats);
        // The engine's default bar width and margins are spelled out for the reference, so a
        // change of those defaults has to be repeated here.
        job.line() << "mode legend\nscale " << c.scale << "\nscale_layout " << c.scale_layout << "\ncompact "
                   << c.compact << "\nbar_width 40\norigin " << c.origin.x << " " << c.origin.y << "\nsize "
                   << c.size.x << " " << c.size.y << "\nmargins 15 30\n";
        // Positions and label texts come from the library, so this comparison covers how they are
        // drawn, not whether the values are right.
        for (const auto& [position, text] : qel::get_scale_values(static_cast<qel::scale_type>(c.unit)))
            job.line() << "row " << position << " " << text << "\n";
        const std::vector<std::uint8_t> want = job.run();
        ASSERT_EQ(want.size(), strip.size()) << c.w << "x" << c.h;
        const long diff = engine_tests::first_difference(strip, want);
        // The difference is a byte index, or -1 when there is none. Index 1000 in a strip 76 wide
        // is pixel 250, reported as (22, 3).
        EXPECT_EQ(diff, -1) << c.w << "x" << c.h << " first difference at pixel (" << (diff / 4) % c.w << ", "
                            << (diff / 4) / c.w << ")";
    }
}

}  // namespace
