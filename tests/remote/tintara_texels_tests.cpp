// Tests of the texel records and the texel form: every record gives the float path's bytes on both sides of
// each step, the eighths that need arithmetic are marked so, and coded spans of every length match the
// float program pixel by pixel.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "remote/tintara_program.h"
#include "remote/tintara_texels.h"

namespace {

namespace qs = qel::shaders;
constexpr int k_columns = qs::k_texel_record_columns;

// The float program's texel (RGBA byte order) of one RGBA8 pixel, step by step in its order.
uint32_t program_texel(const uint8_t* p, const std::vector<float>& table, int mode, float opacity) {
    const float o[3] = {p[0] * (1.0f / 255.0f), p[1] * (1.0f / 255.0f), p[2] * (1.0f / 255.0f)};
    const int entries = int(table.size() / 4), last = entries - 1;
    float x = qs::tintara_level(mode, o[0], o[1], o[2]) * float(entries) - 0.5f;
    x = x > 0.0f ? x : 0.0f;
    x = x < float(last) ? x : float(last);
    const int e = std::min(int(x), last - 1);
    const float f = x - float(e);
    const float* a = &table[std::size_t(e) * 4];
    const float* b = a + 4;
    float c[4];
    for (int ch = 0; ch < 4; ++ch) c[ch] = a[ch] + (b[ch] - a[ch]) * f;
    uint32_t texel = 0xff000000u;
    for (int ch = 0; ch < 3; ++ch) {
        const float coded = c[ch] * c[3] + o[ch] * (1.0f - c[3]);
        texel |= uint32_t(qs::unorm8_of(coded * opacity + o[ch] * (1.0f - opacity))) << (8 * ch);
    }
    return texel;
}

// The texel a record gives at table position x, by its documented rule.
uint32_t record_texel(const qs::texel_record& r, float x) {
    const int32_t p = std::bit_cast<int32_t>(x);
    uint32_t texel = r.base;
    for (int ch = 0; ch < 3; ++ch)
        if ((p ^ (r.above[ch] >> 31)) > r.above[ch]) texel += 1u << (8 * ch);
    return texel;
}

// The float program's texel at table position x (opacity 1, alpha 1).
uint32_t texel_at(const std::vector<float>& table, float x) {
    const int e = std::min(int(x), int(table.size() / 4) - 2);
    const float* a = &table[std::size_t(e) * 4];
    uint32_t texel = 0xff000000u;
    for (int ch = 0; ch < 3; ++ch)
        texel |= uint32_t(qs::unorm8_of(a[ch] + (a[4 + ch] - a[ch]) * (x - float(e)))) << (8 * ch);
    return texel;
}

// A table with every kind of stretch at alpha 1: a slow ramp (under a byte an entry), steep ramps (two to
// twelve bytes an entry), a falling channel, a wave, random jumps and constants.
std::vector<float> stretch_table(int n) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> rgba(std::size_t(n) * 4);
    for (int i = 0; i < n; ++i) {
        const float t = float(i) / float(n - 1);
        const float steep = std::fmod(t * float(2 + i / 100), 1.0f);
        rgba[i * 4 + 0] = t;
        rgba[i * 4 + 1] = i < n / 2 ? 1.0f - t : i % 64 < 32 ? steep : unit(random);
        rgba[i * 4 + 2] = i % 200 < 100 ? 0.5f + 0.25f * std::sin(t * 40.0f) : 0.25f;
        rgba[i * 4 + 3] = 1.0f;
    }
    return rgba;
}

}  // namespace

// Checks record r of positions lo to hi (inclusive) at both ends, in the middle and on both sides of each
// step; false (with a failure) where it differs from the float path.
bool record_matches(const qs::texel_record& r, const std::vector<float>& table, float lo, float hi) {
    std::vector<float> positions = {lo, std::nextafter(lo, 2.0f * hi + 1), (lo + hi) / 2, hi};
    for (const int32_t above : r.above) {
        if (above == INT32_MAX) continue;
        const int32_t step = above < 0 ? ~above : above + 1;
        for (const int32_t bits : {step - 1, step, step + 1}) positions.push_back(std::bit_cast<float>(bits));
    }
    for (const float x : positions) {
        if (x < lo || x > hi) continue;
        EXPECT_EQ(record_texel(r, x), texel_at(table, x)) << "at " << x << " of " << lo << " to " << hi;
        if (record_texel(r, x) != texel_at(table, x)) return false;
    }
    return true;
}

// The positions from part k of parts (counted over the whole table of `entries`) to the next part.
std::pair<float, float> part_positions(int k, int parts, int entries) {
    const float lo = float(k) / float(parts);
    const bool last = k + 1 == parts * (entries - 1);
    return {lo, last ? float(entries - 1) : std::nextafter(float(k + 1) / float(parts), 0.0f)};
}

TEST(TexelRecords, EachRecordMatchesTheFloatPathOnBothSidesOfEachStep) {
    for (const int n : {2, 3, 1024}) {
        const std::vector<float> table = stretch_table(n);
        const std::vector<qs::texel_record> records = qs::make_texel_records(table.data(), n, 1.0f);
        ASSERT_EQ(records.size() % k_columns, 0u);
        int split = 0;
        for (int j = 0; j < (n - 1) * k_columns; ++j) {
            const qs::texel_record& r = records[j];
            ASSERT_NE(r.base, qs::k_texel_computed) << "alpha 1 throughout: table " << n << " eighth " << j;
            ASSERT_NE(r.base, qs::k_texel_unchanged) << "alpha 1 throughout: table " << n << " eighth " << j;
            if (r.base != qs::k_texel_finer) {
                const auto [lo, hi] = part_positions(j, k_columns, n);
                ASSERT_TRUE(record_matches(r, table, lo, hi)) << "table " << n << " eighth " << j;
                continue;
            }
            ++split;
            ASSERT_GE(r.above[0], (n - 1) * k_columns);
            ASSERT_LE(std::size_t(r.above[0]) + qs::k_texel_pieces, records.size());
            for (int p = 0; p < qs::k_texel_pieces; ++p) {
                const auto [lo, hi] =
                    part_positions(j * qs::k_texel_pieces + p, k_columns * qs::k_texel_pieces, n);
                ASSERT_TRUE(record_matches(records[r.above[0] + p], table, lo, hi))
                    << "table " << n << " eighth " << j << " piece " << p;
            }
        }
        if (n == 1024) {
            EXPECT_GT(split, 0) << "the jumps and the steepest ramps are split";
        }
    }
}

TEST(TexelRecords, MarksTable) {
    const struct {
        float a[4], b[4], opacity;
        uint32_t expected_base;  // of the first eighth
    } rows[] = {
        {{0.2f, 0.4f, 0.6f, 0.0f}, {0.2f, 0.4f, 0.6f, 0.0f}, 1.0f, qs::k_texel_unchanged},
        {{0.2f, 0.4f, 0.6f, 0.0f}, {0.9f, 0.1f, 0.6f, 0.0f}, 1.0f, qs::k_texel_unchanged},  // alpha 0
        {{0.2f, 0.4f, 0.6f, 0.5f}, {0.9f, 0.1f, 0.6f, 1.0f}, 0.0f, qs::k_texel_unchanged},  // opacity 0
        {{0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, 1.0f, 0xff996633u},
        {{0.0f, 0.4f, 0.6f, 1.0f}, {1.0f, 0.4f, 0.6f, 1.0f}, 1.0f, qs::k_texel_finer},  // 32 bytes an eighth
        {{1.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, 1.0f, qs::k_texel_finer},  // every channel jumps
        {{0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, 0.5f, qs::k_texel_computed},
        {{0.2f, 0.4f, 0.6f, 0.5f}, {0.2f, 0.4f, 0.6f, 0.5f}, 1.0f, qs::k_texel_computed},
        {{0.2f, 0.4f, 0.6f, 0.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, 1.0f, qs::k_texel_computed},
        {{0.0f, 0.4f, 0.6f, 1.0f}, {1.0f, 0.4f, 0.6f, 0.0f}, 1.0f, qs::k_texel_computed},  // no split
        {{NAN, 0.4f, 0.6f, 1.0f}, {NAN, 0.4f, 0.6f, 1.0f}, 1.0f, qs::k_texel_computed},
        {{0.2f, 0.4f, 0.6f, 0.0f}, {INFINITY, 0.4f, 0.6f, 0.0f}, 1.0f, qs::k_texel_computed},
        {{0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, NAN, qs::k_texel_computed},
    };
    for (const auto& row : rows) {
        float rgba[8];
        for (int c = 0; c < 4; ++c) rgba[c] = row.a[c], rgba[4 + c] = row.b[c];
        const std::vector<qs::texel_record> records = qs::make_texel_records(rgba, 2, row.opacity);
        EXPECT_EQ(records[0].base, row.expected_base) << row.a[0] << " " << row.a[3] << " " << row.opacity;
        // A jump splits all eighths of the pair.
        const std::size_t split = row.expected_base == qs::k_texel_finer ? k_columns * qs::k_texel_pieces : 0;
        EXPECT_EQ(records.size(), k_columns + split) << row.a[0] << " " << row.a[3] << " " << row.opacity;
    }
}

// code_texels against the float program pixel by pixel: random pixels with the edge bytes, spans of every
// length up to three blocks and long ones (whole and partial runs of blocks, whose marked blocks are looked
// for in groups), tables with every kind of stretch and random ones (alpha 0, 1 and between), entry counts
// that are powers of two and one that is not, each processing mode, opacities 1, between and 0, both byte
// orders.
TEST(TexelForm, SpansOfEveryLengthMatchTheFloatProgram) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> pixels(4 * 8192);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int pick = byte(random);
        pixels[i] = pick < 16 ? 0 : pick < 32 ? 255 : uint8_t(byte(random));
    }
    std::vector<float> random_table(1024 * 4);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t i = 0; i < random_table.size(); ++i) {
        const float v = unit(random);
        random_table[i] = i % 4 != 3 ? v : v < 0.3f ? 0.0f : v < 0.6f ? 1.0f : v;
    }
    const std::vector<std::vector<float>> tables = {stretch_table(1024), random_table, stretch_table(2),
                                                    stretch_table(1000)};
    std::vector<int> span_lengths;
    for (int count = 1; count <= 24; ++count) span_lengths.push_back(count);
    for (const int blocks : {4, 5, 31, 32, 33, 37, 64}) span_lengths.push_back(blocks * 8);
    for (const int count : {29 * 8 + 3, 256, 261}) span_lengths.push_back(count);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::vector<float>& table = tables[t];
        const int entries = int(table.size() / 4);
        for (const float opacity : {1.0f, 0.6f, 0.0f}) {
            const std::vector<qs::texel_record> records =
                qs::make_texel_records(table.data(), entries, opacity);
            const qs::float_table direct{table.data(), 4, entries};
            for (const int mode : {0, 1, 2, 3}) {
                for (const bool bgra : {false, true}) {
                    std::vector<uint8_t> out(pixels.size());
                    std::size_t at = 0;
                    for (std::size_t k = 0; at + std::size_t(span_lengths[k]) * 4 <= pixels.size();
                         k = (k + 1) % span_lengths.size()) {
                        const int count = span_lengths[k];
                        qs::code_texels(&pixels[at], count, direct, records.data(), records.size(), mode,
                                        opacity, bgra, &out[at]);
                        at += std::size_t(count) * 4;
                    }
                    int differ = 0;
                    for (std::size_t i = 0; i < at; i += 4) {
                        uint32_t expected = program_texel(&pixels[i], table, mode, opacity);
                        if (bgra)
                            expected = (expected & 0xff00ff00u) | (expected & 0xffu) << 16 |
                                       (expected >> 16 & 0xffu);
                        const uint32_t got = uint32_t(out[i]) | uint32_t(out[i + 1]) << 8 |
                                             uint32_t(out[i + 2]) << 16 | uint32_t(out[i + 3]) << 24;
                        differ += got != expected;
                    }
                    EXPECT_EQ(differ, 0)
                        << "table " << t << " opacity " << opacity << " mode " << mode << " bgra " << bgra;
                }
            }
        }
    }
}
