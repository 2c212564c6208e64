// LUT smoothing invariants: copies, constant tables, monotonic lines, alpha, clamps, threads, large radii.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kwel/color/lut.h"
#include "kwel/color/smooth_lut.h"

namespace {

using kwel::color::smooth_lut;

// Feeds small synthetic tables to the smoother and checks properties that must hold whatever the
// exact blur weights are. noisy_table builds most of the inputs: an identity ramp plus noise from
// a fixed seed, with red varying fastest, then green, then blue, and an optional fourth channel.
// Each test passes such a table through smooth_lut, smooth_lut_tasks or lut::smooth and compares
// the output with the input, with a second run, or with its neighbours along an axis. Where two
// runs must agree, the comparison is exact, not within a tolerance.
std::vector<float> noisy_table(std::uint32_t n, std::size_t stride, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    std::vector<float> t(static_cast<std::size_t>(n) * n * n * stride);
    std::size_t i = 0;
    for (std::uint32_t b = 0; b < n; ++b)
        for (std::uint32_t g = 0; g < n; ++g)
            for (std::uint32_t r = 0; r < n; ++r, i += stride) {
                // n must be at least 2: a single point would make the step infinite and 0 times
                // infinity is NaN. The size-one test writes its table by hand.
                const float d = 1.0f / static_cast<float>(n - 1);
                t[i] = r * d + noise(rng);
                t[i + 1] = g * d + noise(rng);
                t[i + 2] = b * d + noise(rng);
                // Here i is a multiple of 4, so i % 7 runs through 0 to 6 and alpha varies from
                // 0.25 to about 0.68. Neighbouring entries differ, so blurred or shifted alpha
                // would show.
                if (stride == 4) t[i + 3] = 0.25f + 0.5f * static_cast<float>(i % 7) / 7.0f;
            }
    return t;
}

TEST(smooth_lut, zero_sigmas_and_size_one_copy_exactly) {
    const auto src = noisy_table(9, 4, 1);
    // The value -1 lies outside the noisy ramp, so an element the copy skips cannot pass as equal.
    std::vector<float> dst(src.size(), -1.0f);
    // A negative sigma counts as zero, and with both sigmas off the result must be bit-identical.
    smooth_lut(src.data(), dst.data(), 9, 4, 0.0f, -3.0f, 0.5f, 0.1f);
    EXPECT_EQ(dst, src);
    std::vector<float> one = {0.1f, 0.2f, 0.3f}, out(3);
    // One lattice point has no neighbours to blend with, so even sigmas of 2 must leave it alone.
    smooth_lut(one.data(), out.data(), 1, 3, 2.0f, 2.0f, 0.5f, 0.1f);
    EXPECT_EQ(out, one);
}

TEST(smooth_lut, constant_table_is_unchanged) {
    const std::uint32_t n = 7;
    std::vector<float> src(n * n * n * 3);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = (i % 3 == 0) ? 0.8f : (i % 3 == 1) ? 0.3f : 0.55f;
    // The rows cover ordinary settings, zero chroma and range values, and values above the upper
    // limits.
    const struct {
        float sat, neutral, chroma, range;
    } params[] = {{1, 1, 0.5f, 0.1f}, {5, 0, 0, 0}, {20, 20, 2, 3}};
    for (const auto& p : params) {
        std::vector<float> dst(src.size());
        smooth_lut(src.data(), dst.data(), n, 3, p.sat, p.neutral, p.chroma, p.range);
        // A weighted mean of equal colours is that colour, so only float rounding may remain.
        for (std::size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], src[i], 2e-5f) << i;
    }
}

// Oklab lightness of a linear RGB colour (the space the restore works in).
float oklab_l(const float* c) {
    // Each row of weights sums to about 1, so white (1, 1, 1) gives a lightness of about 1. cbrt
    // keeps the sign of a negative input, where pow would return NaN.
    const float l = std::cbrt(0.4122214708f * c[0] + 0.5363325363f * c[1] + 0.0514459929f * c[2]);
    const float m = std::cbrt(0.2119034982f * c[0] + 0.6806995451f * c[1] + 0.1073969566f * c[2]);
    const float s = std::cbrt(0.0883024619f * c[0] + 0.2817188376f * c[1] + 0.6299787005f * c[2]);
    return 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
}

TEST(smooth_lut, monotonic_lines_stay_monotonic) {
    // A curved table rises along every axis in lightness; strong, edge-preserving smoothing keeps that.
    const std::uint32_t n = 9;
    kwel::color::lut t;
    ASSERT_TRUE(t.create_identity(n));
    // Cubing keeps the order of values in 0..1 but makes the steps uneven: 0.125 becomes about
    // 0.002 and 0.875 about 0.67.
    for (float& v : t.table) v = v * v * v;
    std::vector<float> dst(t.table.size());
    smooth_lut(t.table.data(), dst.data(), n, 3, 4.0f, 2.0f, 0.3f, 0.05f);
    // Takes an entry number, not a float offset; the factor 3 is applied here.
    const auto at = [&](std::uint32_t i) { return &dst[3 * i]; };
    for (std::uint32_t b = 0; b < n; ++b)
        for (std::uint32_t g = 0; g < n; ++g)
            for (std::uint32_t r = 1; r < n; ++r) {
                // The three checks share the loops, but r is always the coordinate that moves, and
                // the other two only pick the line. Neighbours are 1 entry apart along red, n = 9
                // along green and n * n = 81 along blue. For b=1, g=2, r=3 that gives i=102, j=110
                // compared with 101, and k=262 compared with 181. The 1e-4 allows for rounding.
                const std::uint32_t i = (b * n + g) * n + r;
                ASSERT_GE(oklab_l(at(i)) + 1e-4f, oklab_l(at(i - 1))) << "red " << r;
                const std::uint32_t j = (b * n + r) * n + g;  // along green
                ASSERT_GE(oklab_l(at(j)) + 1e-4f, oklab_l(at(j - n))) << "green " << r;
                const std::uint32_t k = (r * n + g) * n + b;  // along blue
                ASSERT_GE(oklab_l(at(k)) + 1e-4f, oklab_l(at(k - n * n))) << "blue " << r;
            }
}

TEST(smooth_lut, four_channels_keep_alpha_and_may_work_in_place) {
    auto table = noisy_table(6, 4, 3);
    // The call below overwrites its own input, so the original has to be copied first.
    const auto src = table;
    smooth_lut(table.data(), table.data(), 6, 4, 2.0f, 1.0f, 0.5f, 0.1f);
    for (std::size_t i = 3; i < table.size(); i += 4) ASSERT_EQ(table[i], src[i]);
    std::vector<float> separate(src.size());
    smooth_lut(src.data(), separate.data(), 6, 4, 2.0f, 1.0f, 0.5f, 0.1f);
    // Equality with the separate run shows that no already smoothed entry was read back as input.
    EXPECT_EQ(separate, table);
}

TEST(smooth_lut, parameters_are_clamped) {
    const auto src = noisy_table(5, 3, 4);
    std::vector<float> a(src.size()), b(src.size());
    smooth_lut(src.data(), a.data(), 5, 3, 9.0f, 7.0f, 3.0f, 4.0f);
    // These are the upper limits: 5 for both sigmas and 1 for the chroma threshold and range
    // sigma. The call above exceeds all four and must give identical output.
    smooth_lut(src.data(), b.data(), 5, 3, 5.0f, 5.0f, 1.0f, 1.0f);
    EXPECT_EQ(a, b);
}

TEST(smooth_lut, radius_beyond_a_small_lattice_stays_inside) {
    // Sigma 5 gives a radius of 15 on a 2-point lattice: mirrored indices are folded again (asan checks
    // reads).
    const auto src = noisy_table(2, 3, 5);
    std::vector<float> dst(src.size());
    smooth_lut(src.data(), dst.data(), 2, 3, 5.0f, 5.0f, 0.0f, 0.0f);
    for (float v : dst) EXPECT_TRUE(std::isfinite(v));
}

TEST(smooth_lut, one_thread_equals_many) {
    const auto src = noisy_table(20, 3, 6);
    std::vector<float> one(src.size()), many(src.size());
    kwel::color::detail::smooth_lut_tasks(src.data(), one.data(), 20, 3, 2.0f, 0.5f, 0.4f, 0.1f, 1);
    // Seven divides neither 20 planes, 400 lines nor 8000 entries, so the work cannot split
    // evenly. Exact equality means an entry's value may not depend on which task computes it.
    kwel::color::detail::smooth_lut_tasks(src.data(), many.data(), 20, 3, 2.0f, 0.5f, 0.4f, 0.1f, 7);
    EXPECT_EQ(one, many);
}

TEST(smooth_lut, smoothing_reduces_noise_and_object_form_applies_in_place) {
    // Noise around one colour (a ramp would move at the mirrored edges, which is the blur's nature).
    kwel::color::lut t;
    // Used only to give the table its size of 9*9*9*3 floats; the ramp is replaced below by noise
    // around (0.3, 0.5, 0.7).
    ASSERT_TRUE(t.create_identity(9));
    std::vector<float> clean(t.table.size());
    for (std::size_t i = 0; i < clean.size(); ++i) clean[i] = 0.3f + 0.2f * static_cast<float>(i % 3);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    for (std::size_t i = 0; i < clean.size(); ++i) t.table[i] = clean[i] + noise(rng);
    // Sum of squared differences from the noise-free colour. It is not divided by the count, which
    // is fine for comparing tables of one size.
    const auto error = [&](const std::vector<float>& v) {
        double e = 0;
        for (std::size_t i = 0; i < v.size(); ++i) e += (v[i] - clean[i]) * (v[i] - clean[i]);
        return e;
    };
    const double before = error(t.table);
    t.smooth(1.0f, 1.0f, 0.5f, 0.0f);
    // Asks for a drop of more than 40 percent, so a call that changed nothing would fail.
    EXPECT_LT(error(t.table), before * 0.6);
    kwel::color::lut empty;
    empty.smooth(1.0f, 1.0f, 0.5f);
    EXPECT_TRUE(empty.table.empty());
}

}  // namespace
