// Tests of the Kochanek-Bartels spline: the straight two-point case, one sample per segment, the cache,
// colour modes, too few points and too few colours.
#include "kwel/core/spline.h"

#include <gtest/gtest.h>

using kwel::core::kochanek_bartels_spline;

namespace {

// Feeds small sets of points and colours to the spline and checks the samples that build passes to
// a callback. This recorder keeps the latest points and colours and counts the calls; its callback
// holds a pointer to it, so it must outlive the build. build computes anew only while dirty is set
// and clears the flag on success, but calls the callback either way. Tests that change the input
// after a build therefore see the earlier samples unless they set the flag again.
struct captured {
    std::vector<glm::vec2> points;
    std::vector<glm::vec4> colours;
    int calls = 0;
    kochanek_bartels_spline::callback callback() {
        return [this](const std::vector<glm::vec2>& p, const std::vector<glm::vec4>& c) {
            points = p;
            colours = c;
            ++calls;
        };
    }
};

// One segment from (0, 0) to (2, 4), fading from red to blue, already marked dirty so that the
// first build computes it.
kochanek_bartels_spline two_points(int samples) {
    kochanek_bartels_spline s;
    s.samples_per_segment = samples;
    s.points = {{0, 0}, {2, 4}};
    s.colours = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    s.dirty = true;
    return s;
}

}  // namespace

TEST(Spline, TwoPointsGiveTheStraightLine) {
    auto s = two_points(3);
    captured out;
    s.build(out.callback());
    ASSERT_EQ(out.points.size(), 3u);
    EXPECT_EQ(out.points[0], glm::vec2(0, 0));
    // Three samples fall at t = 0, 0.5 and 1, both ends included, so the middle one is (1, 2) and
    // its colour is half red, half blue.
    EXPECT_NEAR(out.points[1].x, 1.0f, 1e-6f);
    EXPECT_NEAR(out.points[1].y, 2.0f, 1e-6f);
    EXPECT_NEAR(out.points[2].x, 2.0f, 1e-6f);
    EXPECT_NEAR(out.points[2].y, 4.0f, 1e-6f);
    ASSERT_EQ(out.colours.size(), 3u);
    EXPECT_NEAR(out.colours[1].r, 0.5f, 1e-6f);
    EXPECT_NEAR(out.colours[1].b, 0.5f, 1e-6f);
    EXPECT_FALSE(s.dirty);
}

TEST(Spline, BuildWithoutDirtyKeepsThePreviousOutputs) {
    auto s = two_points(3);
    captured out;
    s.build(out.callback());
    // The new point is added without setting dirty, so the second build must deliver the same
    // three samples again.
    s.points.push_back({9, 9});
    s.build(out.callback());
    EXPECT_EQ(out.calls, 2);
    EXPECT_EQ(out.points.size(), 3u);
    s.build({});  // an empty callback is skipped
}

TEST(Spline, ZeroSamplesAreRaisedToOneAndGiveTheSegmentStarts) {
    auto s = two_points(0);
    s.points.push_back({5, 5});
    s.colours.push_back({0, 1, 0, 1});
    captured out;
    s.build(out.callback());
    EXPECT_EQ(s.samples_per_segment, 1);
    // Three points make two segments with one sample each, taken at the segment's start. The last
    // point (5, 5) therefore does not appear.
    ASSERT_EQ(out.points.size(), 2u);
    EXPECT_EQ(out.points[0], glm::vec2(0, 0));
    EXPECT_EQ(out.points[1], glm::vec2(2, 4));
}

TEST(Spline, ColourModeZeroKeepsTheFirstPointsColour) {
    auto s = two_points(5);
    s.colour_mode = 0;
    captured out;
    s.build(out.callback());
    ASSERT_EQ(out.colours.size(), 5u);
    // With blending, the last sample would be blue; here all five stay red.
    for (const auto& c : out.colours) EXPECT_EQ(c, glm::vec4(1, 0, 0, 1));
}

TEST(Spline, OnePointGivesEmptyOutputsAndStaysDirty) {
    kochanek_bartels_spline s;
    s.points = {{1, 1}};
    s.colours = {{1, 1, 1, 1}};
    s.dirty = true;
    captured out;
    // Filled beforehand, so an empty result proves that the callback was called with empty lists
    // and not skipped.
    out.points = {{7, 7}};
    s.build(out.callback());
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.points.empty());
    EXPECT_TRUE(out.colours.empty());
    EXPECT_TRUE(s.dirty);
}

TEST(Spline, FewerColoursThanPointsAreNeverRead) {
    auto s = two_points(4);
    s.points.push_back({3, 3});  // three points, two colours
    captured out;
    s.build(out.callback());
    // Two segments of four samples each. The points are still computed, and only the colours are
    // left out.
    EXPECT_EQ(out.points.size(), 8u);
    EXPECT_TRUE(out.colours.empty());
}

TEST(Spline, TensionOneGivesZeroTangents) {
    auto s = two_points(3);
    s.tension = 1.0f;
    captured out;
    s.build(out.callback());
    // Hermite with zero tangents: the midpoint is still halfway, the curve eases in and out.
    EXPECT_NEAR(out.points[1].x, 1.0f, 1e-6f);
    auto q = two_points(5);
    q.tension = 1.0f;
    q.build(out.callback());
    // With five samples, index 1 is t = 0.25, so t squared is 0.0625 and t cubed is 0.015625. The
    // end point's weight 3t^2 - 2t^3 is 0.15625, which gives x = 0.3125 instead of the 0.5 of an
    // even pace.
    EXPECT_NEAR(out.points[1].x, 2.0f * (3 * 0.0625f - 2 * 0.015625f), 1e-6f);
}
