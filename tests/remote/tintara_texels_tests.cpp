// Tests of the texel tables: every integer entry gives the float path's bytes on both sides of each step,
// and the entries that need arithmetic are marked so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "remote/tintara_texels.h"

namespace {

// The float path's byte of one channel between two entries at fraction f (opacity 1, alpha 1).
uint8_t expected_byte(float a, float b, float f) {
    const float v = a + (b - a) * f;
    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return uint8_t(int(double(clamped * 255.0f) + 0.5));
}

}  // namespace

TEST(TexelTables, IntegerEntriesMatchTheFloatPathOnBothSidesOfEachStep) {
    constexpr int n = 1024;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> rgba(n * 4);
    for (int i = 0; i < n; ++i) {
        // Smooth ramps (one byte or less between entries), steep ones and jumps, all at alpha 1.
        const float t = float(i) / (n - 1);
        const float steep = i % 64 < 32 ? t * 9.0f - std::floor(t * 9.0f) : unit(random);
        rgba[i * 4 + 0] = t;
        rgba[i * 4 + 1] = i < n / 2 ? 1.0f - t : steep;
        rgba[i * 4 + 2] = 0.5f + 0.25f * std::sin(t * 40.0f);
        rgba[i * 4 + 3] = 1.0f;
    }
    std::vector<uint32_t> low(n), high(n);
    std::vector<float> steps(3 * n);
    qel::shaders::make_texel_tables(rgba.data(), n, 1.0f,
                                    {low.data(), high.data(), {&steps[0], &steps[n], &steps[2 * n]}});
    int integer = 0;
    for (int i = 0; i + 1 < n; ++i) {
        if (low[i] == qel::shaders::k_texel_computed) continue;
        ++integer;
        const float* a = &rgba[i * 4];
        const float* b = a + 4;
        for (int c = 0; c < 3; ++c) {
            const uint8_t lo = uint8_t(low[i] >> (8 * c)), hi = uint8_t(high[i] >> (8 * c));
            const float step = steps[c * n + i];
            ASSERT_EQ(expected_byte(a[c], b[c], 0.0f), lo) << "entry " << i << " channel " << c;
            ASSERT_EQ(expected_byte(a[c], b[c], 1.0f), hi) << "entry " << i << " channel " << c;
            if (step > 1.0f) {
                EXPECT_EQ(lo, hi) << "entry " << i << " channel " << c;
                continue;
            }
            EXPECT_EQ(expected_byte(a[c], b[c], step), hi) << "entry " << i << " channel " << c;
            EXPECT_EQ(expected_byte(a[c], b[c], std::nextafter(step, 0.0f)), lo)
                << "entry " << i << " channel " << c;
        }
    }
    EXPECT_GT(integer, n / 8) << "the smooth stretches take the integer path";
    EXPECT_LT(integer, n - 1) << "the jumps do not";
}

TEST(TexelTables, MarksTable) {
    const struct {
        float a[4], b[4], opacity;
        uint32_t expected_low;
    } rows[] = {
        {{0.2f, 0.4f, 0.6f, 0.0f}, {0.2f, 0.4f, 0.6f, 0.0f}, 1.0f, qel::shaders::k_texel_unchanged},
        {{0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, 1.0f, 0xff996633u},
        {{0.2f, 0.4f, 0.6f, 1.0f}, {0.2f, 0.4f, 0.6f, 1.0f}, 0.5f, qel::shaders::k_texel_computed},
        {{0.2f, 0.4f, 0.6f, 0.5f}, {0.2f, 0.4f, 0.6f, 0.5f}, 1.0f, qel::shaders::k_texel_computed},
        {{0.2f, 0.4f, 0.6f, 0.0f}, {0.3f, 0.4f, 0.6f, 0.0f}, 1.0f, qel::shaders::k_texel_computed},
        {{0.0f, 0.4f, 0.6f, 1.0f}, {1.0f, 0.4f, 0.6f, 1.0f}, 1.0f, qel::shaders::k_texel_computed},
        {{NAN, 0.4f, 0.6f, 1.0f}, {NAN, 0.4f, 0.6f, 1.0f}, 1.0f, qel::shaders::k_texel_computed},
    };
    for (const auto& row : rows) {
        float rgba[8];
        for (int c = 0; c < 4; ++c) rgba[c] = row.a[c], rgba[4 + c] = row.b[c];
        uint32_t low[2], high[2];
        float steps[6];
        qel::shaders::make_texel_tables(rgba, 2, row.opacity, {low, high, {&steps[0], &steps[2], &steps[4]}});
        EXPECT_EQ(low[0], row.expected_low) << row.a[0] << " " << row.a[3] << " " << row.opacity;
        EXPECT_EQ(low[1], qel::shaders::k_texel_computed) << "the last entry starts no pair";
    }
}
