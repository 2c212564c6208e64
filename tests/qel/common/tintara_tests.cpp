// Engine object and colour table: default lists, table rules and their edge cases, built-ins, bad data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kwel/color/transfer_functions.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_presets.h"
#include "qel/common/tintara_table.h"

using qel::indicator_data;
using qel::tintara;
using qel::tintara_settings;

namespace {

using float_table = std::array<float, 4 * qel::table_size>;
using packed_table = std::array<unsigned, qel::table_size>;

// Builds colour tables of four floats per entry from lists of stops and checks them against
// hand-worked values and against slower reference builds. Tests go through tintara::process, which
// takes the HDR list in mode 1 and the SDR list otherwise, or through build, which hands a list
// straight to process_tintara. A build changes the list it is given: deleted stops go, anchored
// stops move and the rest are sorted, so a test that compares two builds needs a fresh copy for
// each. The table starts at -1 so that an entry left unwritten shows up.
float_table build(std::vector<indicator_data>& stops, const tintara_settings& s) {
    float_table t;
    t.fill(-1.0f);
    qel::process_tintara(stops, s, t.data());
    return t;
}

// A tolerance of 0 turns this into an equality check, and a NaN in the table fails at any
// tolerance.
void expect_entry(const float_table& t, int i, glm::vec4 want, float tol = 1e-5f) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(t[4 * i + c], want[c], tol) << "entry " << i << " channel " << c;
}

// Flags and anchor keep their defaults, so two such stops blend into each other until a test sets
// a flag.
indicator_data stop_at(float pos, glm::vec4 rgba) {
    indicator_data s;
    s.pos = pos;
    s.rgba = rgba;
    return s;
}

// Positions run from 0 to 100 as a percentage of the PQ signal: 203 nits lie at about 58.07 and
// 10000 nits at 100.
float pq_pos(float nits) {
    return 100.0f * kwel::color::transfer_functions::linear_nits_to_pq(nits);
}

TEST(TintaraModel, DefaultsOfANewEngineAndSettings) {
    const tintara_settings s;
    EXPECT_EQ(s.mastering_level, 1000.0f);
    EXPECT_EQ(s.white_level_idx, 1);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.blur, 0);
    EXPECT_FALSE(s.use_custom_range);
    EXPECT_EQ(s.custom_max_rgba, glm::vec4(1.0f, 0.8f, 0.2f, 1.0f));
    EXPECT_EQ(qel::white_level_nits(0), 100.0f);
    EXPECT_EQ(qel::white_level_nits(1), 203.0f);
    // An index past the list gives 300 nits, the same as index 2.
    EXPECT_EQ(qel::white_level_nits(7), 300.0f);

    tintara e;
    ASSERT_EQ(e.indicators.size(), 10u);
    ASSERT_EQ(e.indicators_hdr.size(), 6u);
    EXPECT_EQ(e.font_loader, nullptr);
    EXPECT_EQ(e.handle_size, 14.0f);
    EXPECT_EQ(e.selected_stop, -1);
    const float hdr_positions[] = {0.0f, 58.07f, 66.52f, 69.63f, 75.18f, 100.0f};
    // Anchor 0 ties a stop to the white level and 1 to the mastering level; -1 leaves it free.
    // With the defaults of 203 and 1000 nits these stops stand at 58.07 and 75.18.
    const int anchors[] = {-1, 0, -1, -1, 1, -1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(e.indicators_hdr[i].pos, hdr_positions[i], 0.01f) << i;
        EXPECT_EQ(e.indicators_hdr[i].ind_id, anchors[i]) << i;
    }
    for (const auto& st : e.indicators) EXPECT_TRUE(st.sharp_down && st.ind_id == -1);
    for (int mode = 0; mode <= 4; ++mode) {
        tintara_settings m;
        m.mode = mode;
        // Addresses are compared, so a returned copy with equal contents would not pass.
        EXPECT_EQ(&e.current_indicators(m), mode == 1 ? &e.indicators_hdr : &e.indicators) << mode;
    }
}

TEST(TintaraModel, InitAndReleaseOwnTheFontLoaderWithoutGpu) {
    tintara e;
    e.release();  // never initialised: nothing happens
    EXPECT_EQ(e.font_loader, nullptr);
    e.init(true);
    ASSERT_NE(e.font_loader, nullptr);
    EXPECT_EQ(e.font_loader->glyphs.size(), 15u);
    EXPECT_EQ(e.font_loader->max_origin_y, 22);
    EXPECT_EQ(e.font_loader->atlas, qel::burn_in_font_data);
    EXPECT_TRUE(e.font_loader->texture.is_null());
    EXPECT_EQ(e.font_loader->glyphs.at('k')->x, 70);
    e.release();
    EXPECT_EQ(e.font_loader, nullptr);
    // A second init after release must load the 15 glyphs afresh, neither failing nor adding to an
    // old set.
    e.init(true);
    EXPECT_EQ(e.font_loader->glyphs.size(), 15u);
    e.release();
}

TEST(TintaraModel, FontAtlasHoldsWhiteGlyphsInsideTheirRectangles) {
    // Marks the pixels covered by some glyph rectangle. The index is not checked, so a rectangle
    // reaching past the atlas would write outside the vector.
    std::vector<bool> inside(qel::burn_in_atlas_width * qel::burn_in_atlas_height, false);
    for (const auto& c : qel::characters_Futura)
        for (int y = c.y; y < c.y + c.height; ++y)
            for (int x = c.x; x < c.x + c.width; ++x) inside[y * qel::burn_in_atlas_width + x] = true;
    int covered = 0;
    for (std::size_t p = 0; p < inside.size(); ++p) {
        const unsigned char* px = &qel::burn_in_font_data[4 * p];
        if (px[3] == 0) {
            EXPECT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0) << p;
            continue;
        }
        EXPECT_TRUE(inside[p]) << "coverage outside every glyph at pixel " << p;
        EXPECT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << p;
        ++covered;
    }
    // A fully transparent atlas would pass the loop above; this count rules it out.
    EXPECT_GT(covered, 500);
}

TEST(ColourTable, DefaultSdrEntries) {
    tintara e;
    tintara_settings s;
    float_table t;
    e.process(s, t.data());
    expect_entry(t, 0, {0.63f, 0.24f, 0.71f, 1.0f});
    // In a grey segment the entry shows its own level: 500 / 1023 = 0.48876.
    expect_entry(t, 500, {0.48876f, 0.48876f, 0.48876f, 1.0f});
    expect_entry(t, 1023, {1.0f, 0.0f, 0.0f, 1.0f});
    packed_table p;
    e.process(s, p.data());
    // Red is the highest byte and alpha the lowest. Channels are cut, not rounded: 0.63 * 255 =
    // 160.65 packs to 160.
    EXPECT_EQ(p[0], 0xA03DB5FFu);  // 160, 61, 181, 255
    EXPECT_EQ(p[1023], 0xFF0000FFu);
    // Modes 2 to 4 use the same list and rules.
    for (int mode : {2, 3, 4}) {
        s.mode = mode;
        packed_table q;
        e.process(s, q.data());
        EXPECT_EQ(q, p) << mode;
    }
}

TEST(ColourTable, DefaultHdrGreyRampAndPacking) {
    tintara e;
    tintara_settings s;
    s.mode = 1;
    float_table t;
    e.process(s, t.data());
    // In HDR mode the grey ramp is divided by the white level's PQ signal, about 0.5807, so it
    // reaches 1 at white and not at the top. Entry 300 gives 300 / (1023 * 0.5807) = 0.505, and
    // entry 594 is just about 1.
    const float white = kwel::color::transfer_functions::linear_nits_to_pq(203.0f);
    EXPECT_NEAR(t[4 * 300], 300.0f / (1023.0f * white), 1e-6f);
    EXPECT_NEAR(t[4 * 300], 0.505f, 1e-3f);
    EXPECT_NEAR(t[4 * 594], 1.0f, 2e-3f);
    packed_table p;
    e.process(s, p.data());
    EXPECT_EQ(p[1023], 0xFF0000FFu);

    // Stretch the grey segment to the top: above the white level it exceeds 1 and packs to 255.
    for (int i = 1; i <= 4; ++i) e.indicators_hdr[i].deleted = true;
    e.process(s, t.data());
    // The float table keeps values above 1, here 1 / 0.5807 = 1.72; only packing limits them.
    EXPECT_NEAR(t[4 * 1023], 1.0f / white, 1e-5f);
    EXPECT_NEAR(t[4 * 1023], 1.72f, 5e-3f);
    e.process(s, p.data());
    // Entry 595 is the first clearly past white: 595 / (1023 * 0.5807) is about 1.002.
    for (int i = 595; i < qel::table_size; ++i) EXPECT_EQ(p[i], 0xFFFFFFFFu) << i;
}

TEST(ColourTable, AnchorsFollowWhiteAndMasteringOnlyInTheirBuild) {
    tintara e;
    tintara_settings s;
    s.white_level_idx = 0;
    float_table t;
    e.process(s, t.data());  // mode 0 builds the SDR list and leaves the HDR list alone
    EXPECT_NEAR(e.indicators_hdr[1].pos, 58.07f, 0.01f);
    s.mode = 1;
    e.process(s, t.data());
    // The build writes the new position into the stop itself: 100 nits lie at 50.81.
    EXPECT_NEAR(e.indicators_hdr[1].pos, 50.81f, 0.01f);
    s.mastering_level = 4000.0f;
    e.process(s, t.data());
    EXPECT_NEAR(e.indicators_hdr[4].pos, pq_pos(4000.0f), 1e-4f);
}

TEST(ColourTable, UnlockedHdrStopsCountBetweenWhiteAndMastering) {
    tintara_settings s;
    s.mode = 1;
    s.mastering_level = 400.0f;
    const indicator_data stop450 = qel::default_hdr_indicators()[2];
    // The stop is unlocked and stored at 450 nits, so the mastering level of 400 pulls it down.
    EXPECT_NEAR(qel::effective_position(stop450, s), pq_pos(400.0f), 1e-4f);
    // Mastering below white: the white level wins.
    s.mastering_level = 150.0f;
    EXPECT_NEAR(qel::effective_position(stop450, s), pq_pos(203.0f), 1e-4f);
    indicator_data low = stop450;
    low.pos = pq_pos(50.0f);
    s.mastering_level = 1000.0f;
    // An unlocked stop below white is raised to white, here from 50 to 203 nits; locking it, as
    // done next, keeps the stored position.
    EXPECT_NEAR(qel::effective_position(low, s), pq_pos(203.0f), 1e-4f);
    low.locked = true;
    EXPECT_EQ(qel::effective_position(low, s), low.pos);
    s.mode = 0;
    // Outside HDR mode the stored position counts even for an unlocked stop.
    EXPECT_EQ(qel::effective_position(stop450, s), stop450.pos);

    // With mastering 400 an unlocked stop at 450 nits brackets at 400 nits; the blend uses its stored
    // position.
    std::vector<indicator_data> stops = {stop_at(0, {0, 0, 0, 1}), stop_at(pq_pos(450.0f), {0, 1, 0, 1}),
                                         stop_at(100, {1, 0, 0, 1})};
    // Unlocked, the end stops would count at 203 and 400 nits instead of 0 and 100.
    stops[0].locked = stops[2].locked = true;
    s.mode = 1;
    s.mastering_level = 400.0f;
    int lo = -1, hi = -1;
    EXPECT_TRUE(qel::get_range(s, pq_pos(420.0f), stops, lo, hi));
    // 420 nits lie above the middle stop's effective 400 although below its stored 450, so that
    // stop is the lower bound.
    EXPECT_EQ(lo, 1);
    const float_table t = build(stops, s);
    // Rounding up gives the first entry at or above 420 nits. The assertion below makes sure it
    // still lies under the stored position, where the unlimited blend factor would be negative.
    const int i = static_cast<int>(std::ceil(pq_pos(420.0f) * 10.23f));
    ASSERT_LT(i, 10.24f * stops[1].pos);
    expect_entry(t, i, {0, 1, 0, 1}, 0.0f);  // t limited to 0 below the stored position
}

TEST(ColourTable, GetRangeFallsBackBelowTheLowestStopAndForNaN) {
    tintara_settings s;
    std::vector<indicator_data> stops = {stop_at(10, {1, 0, 0, 1}), stop_at(50, {0, 1, 0, 1}),
                                         stop_at(90, {0, 0, 1, 1})};
    int lo = -1, hi = -1;
    // False tells that no stop lies at or below the position; the bounds are still set, to the two
    // lowest stops.
    EXPECT_FALSE(qel::get_range(s, 5.0f, stops, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    EXPECT_TRUE(qel::get_range(s, 95.0f, stops, lo, hi));  // the top stop is never a lower bound
    // At 95 the stop at 90 has been passed, yet the segment stays 50 to 90, and the blend is
    // limited to the upper colour.
    EXPECT_EQ(lo, 1);
    EXPECT_FALSE(qel::get_range(s, NAN, stops, lo, hi));
    // Below the lowest stop the blend has t = 0: stop 0's colour.
    const float_table t = build(stops, s);
    // Entry 20 stands for about 2 %, well under the lowest stop at 10 %.
    expect_entry(t, 20, {1, 0, 0, 1});
    // Blends use 10.24 entries per percent: halfway between 10 % and 50 % is entry 307.2.
    expect_entry(t, 307, {1 - (307 - 102.4f) / 409.6f, (307 - 102.4f) / 409.6f, 0, 1}, 1e-5f);
}

TEST(ColourTable, DeletedStopsAreErasedAndListSorted) {
    tintara_settings s;
    std::vector<indicator_data> stops = {stop_at(100, {1, 0, 0, 1}), stop_at(30, {0, 1, 0, 1}),
                                         stop_at(0, {0, 0, 1, 1}), stop_at(60, {1, 1, 1, 1})};
    stops[3].deleted = true;
    build(stops, s);
    // The list is passed by reference, so the caller sees the erasure and the new order.
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(stops[0].pos, 0.0f);
    EXPECT_EQ(stops[1].pos, 30.0f);
    EXPECT_EQ(stops[2].pos, 100.0f);
    // Equal positions keep their list order in short lists.
    std::vector<indicator_data> equal = {stop_at(50, {1, 0, 0, 1}), stop_at(0, {0, 0, 0, 1}),
                                         stop_at(50, {0, 1, 0, 1})};
    build(equal, s);
    EXPECT_EQ(equal[1].rgba, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(equal[2].rgba, glm::vec4(0, 1, 0, 1));
}

TEST(ColourTable, BlurStepAndCustomRange) {
    tintara_settings s;
    std::vector<indicator_data> step = {stop_at(0, {0, 0, 0, 1}), stop_at(50, {1, 1, 1, 1}),
                                        stop_at(100, {1, 1, 1, 1})};
    // With sharp_up a stop's colour holds up to the next stop, giving black below 50 % and white
    // from there on.
    step[0].sharp_up = step[1].sharp_up = true;
    s.blur = 1;
    // Flat segments step where the bracket moves: entry 512 is the first at or above 50 %.
    const float_table t = build(step, s);
    EXPECT_NEAR(t[4 * 510], 0.0f, 1e-6f);
    // Radius 1 averages three entries in place, so the left neighbour is already blurred: 511 gets
    // (0 + 0 + 1) / 3, and 512 then gets (1/3 + 1 + 1) / 3.
    EXPECT_NEAR(t[4 * 511], 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(t[4 * 512], (1.0f / 3.0f + 2.0f) / 3.0f, 1e-6f);
    EXPECT_NEAR(t[4 * 513], ((1.0f / 3.0f + 2.0f) / 3.0f + 2.0f) / 3.0f, 1e-6f);
    EXPECT_EQ(t[4 * 512 + 3], 1.0f);  // alpha is not blurred

    tintara e;
    tintara_settings c;
    c.use_custom_range = true;
    float_table u;
    e.process(c, u.data());
    // The overlay covers entries 409 to 715. It starts at blue and nears custom_max_rgba without
    // quite reaching it, and the neighbours 408 and 716 must equal the plain table exactly.
    expect_entry(u, 409, {0, 0, 1, 1});
    expect_entry(u, 715, {0.994f, 0.795f, 0.205f, 1}, 1e-3f);
    tintara plain;
    float_table v;
    plain.process(tintara_settings{}, v.data());
    expect_entry(u, 408, {v[4 * 408], v[4 * 408 + 1], v[4 * 408 + 2], v[4 * 408 + 3]}, 0.0f);
    expect_entry(u, 716, {v[4 * 716], v[4 * 716 + 1], v[4 * 716 + 2], v[4 * 716 + 3]}, 0.0f);
}

TEST(ColourTable, PackingLimitsEachChannel) {
    const float entries[][4] = {{0.63f, 1.0f, 1.72f, 0.0f}, {-0.5f, NAN, 1e30f, 0.999f}};
    EXPECT_EQ(qel::pack_entry(entries[0]), 0xA0FFFF00u);
    // Negative values and NaN pack to 0 and huge ones to 255, while 0.999 * 255 = 254.7 is cut to
    // 254.
    EXPECT_EQ(qel::pack_entry(entries[1]), 0x0000FFFEu);
}

// Names and stop data of every built-in preset are checked against tintara_reference.py.
// The table as its rules read, without shortcuts: every comparison of the sort works out both positions,
// and every entry walks the stops down from the top (get_range). Custom range and blur left out.
float_table walked_table(std::vector<indicator_data>& stops, const tintara_settings& s) {
    // Erasing comes first so that the size checks below count only the stops that remain.
    std::erase_if(stops, [](const indicator_data& stop) { return stop.deleted; });
    const auto pq = kwel::color::transfer_functions::linear_nits_to_pq;
    for (indicator_data& stop : stops) {
        // Anchored stops must move before the sort, which reads their positions.
        if (stop.ind_id == 1) stop.pos = 100.0f * pq(s.mastering_level);
        if (stop.ind_id == 0) stop.pos = 100.0f * pq(qel::white_level_nits(s.white_level_idx));
    }
    // std::sort does not keep equal positions in order. For long lists the bit-for-bit match
    // therefore rests on the build sorting the same sequence with a comparison that gives the same
    // answers.
    const auto less = [&](const indicator_data& a, const indicator_data& b) {
        const auto key = [&](const indicator_data& stop) {
            const float p = qel::effective_position(stop, s);
            // A NaN key would break the strict ordering that the sorts require, so NaN counts as
            // minus infinity and sorts lowest.
            return std::isnan(p) ? -std::numeric_limits<float>::infinity() : p;
        };
        return key(a) < key(b);
    };
    // Short lists are sorted by straight insertion, which keeps equal positions in order.
    if (stops.size() < 24)
        std::stable_sort(stops.begin(), stops.end(), less);
    else
        std::sort(stops.begin(), stops.end(), less);
    float_table t;
    if (stops.size() < 2) {
        t.fill(0.0f);  // nothing to bracket with: a transparent table
        return t;
    }
    const float grey = s.mode == 1 ? 1023.0f * pq(qel::white_level_nits(s.white_level_idx)) : 1023.0f;
    for (int i = 0; i < qel::table_size; ++i) {
        int lo = 0, hi = 1;
        // The product is formed in int and is at most 102300, exact as a float, so a single
        // division rounds. A different order of operations could change the last bit and move a
        // bracket.
        qel::get_range(s, static_cast<float>(i * 100) / 1023.0f, stops, lo, hi);
        const indicator_data& below = stops[lo];
        const indicator_data& above = stops[hi];
        glm::vec4 c;
        // The order of these cases is a rule: grey wins over flat, and the lower stop's sharp_up
        // wins over the upper stop's sharp_down. A grey flag at either end is enough.
        if (below.grayscale_up || above.grayscale_down) {
            const float v = static_cast<float>(i) / grey;
            // Grey replaces only the colour; alpha comes from the lower stop.
            c = {v, v, v, below.rgba.a};
        } else if (below.sharp_up) {
            c = below.rgba;
        } else if (above.sharp_down) {
            c = above.rgba;
        } else {
            // Blending uses stored positions at 10.24 entries per percent, while the bracket came
            // from effective positions at 10.23. The factor can therefore leave 0..1 and has to be
            // limited.
            const float a = 10.24f * below.pos, b = 10.24f * above.pos, x = static_cast<float>(i);
            const float r = (x - a) / (b - a);
            // Equal positions make a step instead of a division by zero. The negated comparison
            // also sends NaN to 0, as when the lower stop lies at minus infinity and the quotient
            // is inf / inf.
            const float u = a == b ? (x > a ? 1.0f : 0.0f) : !(r > 0.0f) ? 0.0f : std::min(r, 1.0f);
            c = below.rgba * (1.0f - u) + above.rgba * u;
        }
        for (int k = 0; k < 4; ++k) t[4 * i + k] = c[k];
    }
    return t;
}

// Presets meant to hit every corner of sorting and bracketing: equal positions, NaN and infinite
// positions, positions outside 0..100, locked and anchored stops, and mastering levels below the white.
std::vector<indicator_data> random_stops(std::mt19937& rng, std::size_t n) {
    const float specials[] = {NAN, INFINITY, -INFINITY, -0.0f, 0.0f, 100.0f, -12.0f, 130.0f, 58.0f, 75.0f};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The range 0 to 9 serves both as odds in tenths and as an index into the ten special
    // positions.
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<indicator_data> stops(n);
    for (indicator_data& stop : stops) {
        const int k = kind(rng);
        if (k < 4)
            stop.pos = 100.0f * unit(rng);
        else if (k < 7)
            stop.pos = 50.0f + 5.0f * static_cast<float>(kind(rng));  // many equal positions
        else
            stop.pos = specials[kind(rng)];
        stop.rgba = {unit(rng), unit(rng), unit(rng), unit(rng)};
        stop.locked = kind(rng) < 3;
        stop.grayscale_up = kind(rng) == 0;
        stop.grayscale_down = kind(rng) == 0;
        stop.sharp_up = kind(rng) < 2;
        stop.sharp_down = kind(rng) < 2;
        stop.deleted = kind(rng) == 0;
        // About one stop in ten is anchored, so a long list gets several at the same level, which
        // adds more equal positions.
        stop.ind_id = kind(rng) == 0 ? kind(rng) % 2 : -1;
    }
    return stops;
}

TEST(ColourTable, BuildMatchesTheDirectWalkBitForBit) {
    // The fixed seed makes a failing round repeat.
    std::mt19937 rng(2026);
    const float masterings[] = {1000.0f, 400.0f, 150.0f, 90.0f, 10000.0f, NAN};
    std::uniform_int_distribution<int> pick(0, 5);
    for (int round = 0; round < 400; ++round) {
        tintara_settings s;
        // Two rounds in three use HDR mode, where white and mastering levels affect the order.
        s.mode = round % 3 == 0 ? 0 : 1;
        s.white_level_idx = pick(rng) % 3;
        s.mastering_level = masterings[pick(rng)];
        // Short lists (straight insertion) and long ones (the library sort) alike.
        const std::size_t n = round % 4 == 3 ? 24 + rng() % 600 : 2 + rng() % 23;
        // Every fourth round has 24 to 623 stops, the others 2 to 24. Deletions shrink the list
        // during the build, so it can also drop below 24 or below two.
        std::vector<indicator_data> stops = random_stops(rng, n);
        // Copied before either build runs, since both erase and reorder their list.
        std::vector<indicator_data> walked = stops;
        const float_table want = walked_table(walked, s);
        const float_table got = build(stops, s);
        // Comparing bytes lets identical NaN values match, which == would not, and tells 0.0 from
        // -0.0.
        ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof got), 0)
            << "round " << round << ": " << n << " stops, mode " << s.mode << ", mastering "
            << s.mastering_level;
        ASSERT_EQ(stops.size(), walked.size());
        // The random colours identify the stops, so this checks that both sorts ended in the same
        // order.
        for (std::size_t i = 0; i < stops.size(); ++i)
            ASSERT_EQ(std::memcmp(&stops[i].rgba, &walked[i].rgba, sizeof(glm::vec4)), 0) << "stop " << i;
    }
}

TEST(BuiltinPresets, Shapes) {
    tintara e;
    e.load_legacy_preset(15);
    ASSERT_EQ(e.indicators.size(), 3u);
    // Loading leaves the list as the preset has it, highest stop first here; sorting waits for the
    // build.
    EXPECT_TRUE(e.indicators[0].locked && e.indicators[0].pos == 100.0f);
    EXPECT_EQ(e.indicators[0].rgba, glm::vec4(1, 0, 0, 1));
    EXPECT_FALSE(e.indicators[1].locked);
    EXPECT_TRUE(e.indicators[2].locked);
    EXPECT_EQ(e.indicators[2].rgba, glm::vec4(0, 1, 0, 0));

    e.load_legacy_preset(7);
    ASSERT_EQ(e.indicators.size(), 15u);
    EXPECT_TRUE(e.indicators[14].locked);
    EXPECT_EQ(e.indicators[14].rgba, glm::vec4(0, 0, 0, 0));
    for (const auto& st : e.indicators) EXPECT_TRUE(st.sharp_down);  // all sharp
}

TEST(BuiltinPresets, ArriEqualsTheDefaultTable) {
    tintara arri, plain;
    arri.load_legacy_preset(5);
    tintara_settings s;
    packed_table a, b;
    arri.process(s, a.data());
    plain.process(s, b.data());
    EXPECT_EQ(a, b);
}

TEST(BuiltinPresets, LoadingInHdrModeChangesOnlyTheSdrList) {
    tintara e;
    tintara_settings s;
    s.mode = 1;
    packed_table before, after;
    e.process(s, before.data());
    // Loading fills the SDR list whatever mode the settings hold, so the HDR table built next must
    // not change.
    e.load_legacy_preset(15);
    e.process(s, after.data());
    EXPECT_EQ(before, after);
    s.mode = 0;
    e.process(s, after.data());
    tintara sdr;
    sdr.load_legacy_preset(15);
    // The array is reused: it now holds the SDR table expected from an engine that never built in
    // HDR mode.
    sdr.process(s, before.data());
    EXPECT_EQ(after, before);
    EXPECT_EQ(after[0] & 0xFFu, 0u);  // transparent green at the bottom
}

TEST(BadPresetData, OutOfRangePresetLeavesTheListUnchanged) {
    tintara e;
    const auto before = e.indicators.size();
    // Indices run from 0 to 15, so these two lie just outside at either end.
    e.load_legacy_preset(16);
    e.load_legacy_preset(-1);
    EXPECT_EQ(e.indicators.size(), before);
}

TEST(BadPresetData, FewerThanTwoStopsGiveATransparentTable) {
    tintara_settings s;
    for (std::size_t n : {0u, 1u}) {
        std::vector<indicator_data> stops(n, stop_at(50, {1, 0, 0, 1}));
        const float_table t = build(stops, s);
        for (float v : t) ASSERT_EQ(v, 0.0f) << n;
    }
    // The custom range still overlays a list that was emptied by deletions.
    std::vector<indicator_data> deleted = {stop_at(0, {1, 0, 0, 1}), stop_at(100, {1, 0, 0, 1})};
    // The list has two stops when passed in and falls to none inside the build, so the overlay has
    // to come after the transparent fallback.
    deleted[0].deleted = deleted[1].deleted = true;
    s.use_custom_range = true;
    const float_table t = build(deleted, s);
    EXPECT_TRUE(deleted.empty());
    expect_entry(t, 409, {0, 0, 1, 1});
    expect_entry(t, 100, {0, 0, 0, 0});
}

TEST(BadPresetData, NonFiniteAndAbsurdNumbersStayDefined) {
    tintara_settings s;
    s.use_custom_range = true;
    s.custom_min = NAN;
    s.custom_max = 1e30f;
    // The largest int as radius: a window width of 2 * blur + 1 does not fit an int.
    s.blur = 2147483647;
    std::vector<indicator_data> stops;
    // Every third stop is NaN, ten of the thirty. With the infinite stop added the list has 31
    // entries, enough for the long-list sort.
    for (int i = 0; i < 30; ++i) stops.push_back(stop_at(i % 3 == 0 ? NAN : i * 3.0f, {0.5f, 0.5f, 0.5f, 1}));
    stops.push_back(stop_at(INFINITY, {1, 1, 1, 1}));
    const float_table t = build(stops, s);
    for (float v : t) EXPECT_TRUE(std::isfinite(v));
    // NaN positions sort lowest; the other stops stay in order.
    for (std::size_t i = 11; i + 1 < stops.size(); ++i) EXPECT_LE(stops[i].pos, stops[i + 1].pos);
    s.mode = 1;
    s.mastering_level = NAN;
    build(stops, s);
    packed_table p;
    tintara e;
    // The packed result is not examined; with NaN as mastering level the build only has to finish.
    e.process(s, p.data());
}

TEST(BadPresetData, WideBlurMatchesTheDirectSum) {
    // A radius past the table uses a closed form; it must agree with the direct in-place sum.
    tintara_settings s;
    // The table is taken by value and blurred in place, so entries to the left of the current one
    // are already averaged. Indices past either end repeat the end entry, and alpha is left alone.
    auto direct = [](float_table t, int r) {
        for (int j = 0; j < qel::table_size; ++j) {
            double sum[3] = {0, 0, 0};
            for (int k = j - r; k <= j + r; ++k)
                for (int c = 0; c < 3; ++c) sum[c] += t[4 * std::clamp(k, 0, qel::table_size - 1) + c];
            for (int c = 0; c < 3; ++c) t[4 * j + c] = static_cast<float>(sum[c] / (2 * r + 1));
        }
        return t;
    };
    // Each build gets a new default list, and this first one runs without blur to give the direct
    // sum its input.
    auto stops = qel::default_sdr_indicators();
    const float_table base = build(stops, s);
    s.blur = 1500;
    stops = qel::default_sdr_indicators();
    const float_table wide = build(stops, s);
    // Radius 1500 gives a window of 3001 entries, which reaches past both ends of the table from
    // any entry.
    const float_table want = direct(base, 1500);
    for (int i = 0; i < 4 * qel::table_size; ++i) ASSERT_NEAR(wide[i], want[i], 1e-5f) << i;
}

}  // namespace
