// Tests of the texel-centre check: a span's statement proves the check only where every pixel passes it,
// for values anywhere within the statement's error, and proves it for frames drawn at their own size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "remote/texel_centres.h"

namespace {

namespace qs = qel::shaders;

constexpr double k_ulp_of_one = 0x1p-23;

// The float nearest to line + push * error that lies within error of line (the float nearest to the line
// where none does).
float value_within(double line, double error, int push) {
    const float nearest = static_cast<float>(line);
    float f = static_cast<float>(line + push * error);
    while (f != nearest && std::fabs(double(f) - line) > error) f = std::nextafter(f, nearest);
    return f;
}

struct Coordinate {
    float size;     // texture width (advance 1) or height (advance 0)
    int first;      // the first pixel's texel
    int advance;    // 1 along a row, 0 down a column
    int n;          // pixels in the span
    double offset;  // texels off the centres
    double error;   // the statement's error
};

// The statement of a coordinate as the rasteriser makes it: a float slope of one texel per pixel.
mtl_cpu::VaryingBound statement(const Coordinate& c) {
    const double step = c.advance ? double(1.0f / c.size) : 0.0;
    return {(c.first + 0.5 + c.offset) / c.size, step, c.error};
}

// on_centres over values within the statement's error (pushed by `push`, or alternating for 2), with the
// other coordinate on its centres.
bool checked(const Coordinate& c, const mtl_cpu::VaryingBound& b, int push) {
    std::vector<float> along(c.n), other(c.n);
    for (int i = 0; i < c.n; ++i) {
        const int p = push == 2 ? (i % 2 ? 1 : -1) : push;
        along[i] = value_within(b.start + b.step * i, b.error, p);
        other[i] = c.advance ? 0.5f : (i + 0.5f) / float(c.n);
    }
    return c.advance ? qs::on_centres(along.data(), other.data(), c.n, c.size, 1.0f, c.first, 0.0f)
                     : qs::on_centres(other.data(), along.data(), c.n, float(c.n), c.size, 0, float(c.first));
}

TEST(TexelCentres, StatementsProveTheCheckOnlyWhereEveryPixelPasses) {
    struct Case {
        const char* what;
        Coordinate c;
        bool proven;
    };
    const double e = 3 * k_ulp_of_one / 2;  // a linear triangle's error near 1: three roundings
    const Case cases[] = {
        {"1920 wide, first span", {1920, 0, 1, 256, 0.0, e}, true},
        {"1920 wide, last span", {1920, 1792, 1, 128, 0.0, e}, true},
        {"3840 wide, last span", {3840, 3584, 1, 256, 0.0, e}, true},
        {"one texel", {1, 0, 1, 1, 0.0, e}, true},
        {"last row of 1080", {1080, 1079, 0, 256, 0.0, e}, true},
        {"last row of 2160", {2160, 2159, 0, 256, 0.0, e}, true},
        {"exact values", {1024, 640, 1, 256, 0.0, 0.0}, true},
        {"an ulp off", {1920, 640, 1, 256, 1920 * k_ulp_of_one, e}, true},
        {"just inside the tolerance", {1920, 640, 1, 256, 0.999e-3, e}, false},
        {"at the tolerance", {1920, 640, 1, 256, 1e-3, e}, false},
        {"beyond the tolerance", {1920, 640, 1, 256, -1.2e-3, e}, false},
        {"between texels", {1920, 640, 1, 256, 0.5, e}, false},
        {"rows off", {1080, 500, 0, 64, 2e-3, e}, false},
        {"an error as large as the tolerance", {1920, 640, 1, 256, 0.0, 1e-3 / 1920}, false},
        {"no statement", {1920, 0, 1, 256, 0.0, -1.0}, false},
        {"an empty span", {1920, 0, 1, 0, 0.0, e}, false},
    };
    for (const Case& t : cases) {
        const mtl_cpu::VaryingBound b = statement(t.c);
        const bool proven = qs::proven_on_centres(b, t.c.n, t.c.size, t.c.first, t.c.advance);
        EXPECT_EQ(proven, t.proven) << t.what;
        if (!proven) continue;
        for (int push : {-1, 0, 1, 2}) EXPECT_TRUE(checked(t.c, b, push)) << t.what << ", push " << push;
    }
    // Statements without finite numbers prove nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (const mtl_cpu::VaryingBound& b :
         {mtl_cpu::VaryingBound{nan, 0.0, 0.0}, mtl_cpu::VaryingBound{0.5 / 1920, inf, 0.0},
          mtl_cpu::VaryingBound{0.5 / 1920, 1.0 / 1920, nan},
          mtl_cpu::VaryingBound{0.5 / 1920, 1.0 / 1920, inf}})
        EXPECT_FALSE(qs::proven_on_centres(b, 256, 1920, 0, 1));
}

TEST(TexelCentres, WhatStatementsProveHoldsForValuesAnywhereWithinTheirError) {
    std::mt19937 random(33);
    std::uniform_int_distribution<int> size_of(1, 8192), count_of(1, 256), push_of(-1, 2);
    std::uniform_real_distribution<double> offset_of(-1.5e-3, 1.5e-3), error_of(0.0, 8 * k_ulp_of_one);
    int proven = 0;
    for (int round = 0; round < 4000; ++round) {
        Coordinate c;
        c.size = float(size_of(random));
        c.advance = round % 2;
        c.n = c.advance ? std::min(count_of(random), int(c.size)) : count_of(random);
        c.first = std::uniform_int_distribution<int>(0, int(c.size) - (c.advance ? c.n : 1))(random);
        c.offset = offset_of(random);
        c.error = error_of(random) * (c.first + 1) / c.size;  // about as many ulps of the coordinate
        const mtl_cpu::VaryingBound b = statement(c);
        if (!qs::proven_on_centres(b, c.n, c.size, c.first, c.advance)) continue;
        ++proven;
        const int push = push_of(random);
        ASSERT_TRUE(checked(c, b, push))
            << "size " << c.size << " first " << c.first << " n " << c.n << " offset " << c.offset
            << " error " << c.error << " push " << push;
    }
    EXPECT_GT(proven, 100);
}

}  // namespace
