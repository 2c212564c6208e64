// Colour-space transforms: round trips of every model over a grid, the pickers' edge cases and the shifts.
#include <gtest/gtest.h>

#include "kwel/color/cie_transforms.h"
#include "kwel/color/color_transform.h"
#include "kwel/color/hue_transforms.h"

namespace {

using namespace kwel::color;

// The three CIE classes are built directly because the factory answers HSP for their values. They
// get the same arguments as the factory call, so all cases run with equal settings.
std::unique_ptr<color_transform> make(color_space space) {
    switch (space) {
        case color_space::xyz:
            return std::make_unique<xyz_transform>(0.1f, 0.2f, 0.05f, false, 0.0f);
        case color_space::lab:
            return std::make_unique<lab_transform>(0.1f, 0.2f, 0.05f, false, 0.0f);
        case color_space::lch:
            return std::make_unique<lch_transform>(0.1f, 0.2f, 0.05f, false, 0.0f);
        default:
            return color_transform_utils::create(space, 0.1f, 0.2f, 0.05f, false, 0.0f);
    }
}

// Each model has its own bound because the maps lose different amounts of precision: the log2
// variants get 1e-3 or 2e-3, plain HSV and HSL 1e-5.
struct round_trip_case {
    color_space space;
    float tolerance;
};

class color_round_trip : public testing::TestWithParam<round_trip_case> {};

TEST_P(color_round_trip, to_rgb_inverts_from_rgb_over_a_grid) {
    const auto t = make(GetParam().space);
    // The factory falls back to HSP without an error, so this check keeps a case from passing
    // while it tests the wrong model.
    ASSERT_EQ(t->get_colorspace(), GetParam().space);
    for (int r = 0; r <= 8; ++r)
        for (int g = 0; g <= 8; ++g)
            for (int b = 0; b <= 8; ++b) {
                // Eighths are exact in binary. The 9 x 9 x 9 = 729 colours include black, white,
                // the greys and the fully saturated faces, where hue formulas change branch.
                const glm::vec3 rgb(r / 8.0f, g / 8.0f, b / 8.0f);
                // LCh limits lightness to 99.6549 and chroma to 133.41, which white and saturated blues
                // exceed.
                const glm::vec3 m = t->from_rgb(rgb);
                // The first two components are scaled so that 1 is the limit. A component that
                // reached it may have been cut off, and the inverse cannot recover what was lost,
                // so such colours are left out.
                if (GetParam().space == color_space::lch && (m.x >= 1.0f || m.y >= 1.0f)) continue;
                const glm::vec3 back = t->to_rgb(t->from_rgb(rgb));
                // ASSERT ends the case at the first bad channel; a broken model would otherwise
                // report up to 2187 failures.
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(back[c], rgb[c], GetParam().tolerance)
                        << r << " " << g << " " << b << " ch " << c;
            }
}

INSTANTIATE_TEST_SUITE_P(
    models, color_round_trip,
    testing::Values(round_trip_case{color_space::hsv, 1e-5f}, round_trip_case{color_space::hsv_log, 1e-5f},
                    round_trip_case{color_space::hsv_log2, 1e-3f}, round_trip_case{color_space::hsp, 1e-4f},
                    round_trip_case{color_space::hsp_log, 1e-4f},
                    round_trip_case{color_space::hsp_log2, 2e-3f}, round_trip_case{color_space::hsl, 1e-5f},
                    round_trip_case{color_space::hsl_log, 1e-5f},
                    round_trip_case{color_space::hsl_log2, 1e-3f}, round_trip_case{color_space::xyz, 1e-4f},
                    round_trip_case{color_space::lab, 1e-4f}, round_trip_case{color_space::lch, 1e-4f}),
    [](const auto& info) { return "space_" + std::to_string(static_cast<int>(info.param.space)); });

TEST(color_models, factory_gives_hsp_for_cie_and_unknown_spaces) {
    // The last two values lie outside the enumeration on either side, so the fallback has to cover
    // negative numbers too.
    for (int s : {9, 10, 11, 12, -1})
        EXPECT_EQ(
            color_transform_utils::create(static_cast<color_space>(s), 0, 0, 0, false, 0)->get_colorspace(),
            color_space::hsp);
}

TEST(color_models, known_hues_and_greys) {
    for (int s = 0; s <= 8; ++s) {
        const auto t = make(static_cast<color_space>(s));
        // A grey has equal channels and thus no hue. The models have to set hue and saturation to
        // exactly 0 and not to a rounding remainder, and zero saturation then puts the point on
        // the centre of the wheel, (0.5, 0.5).
        const glm::vec3 grey = t->from_rgb(glm::vec3(0.4f));
        EXPECT_EQ(grey.x, 0.0f) << s;
        EXPECT_EQ(grey.y, 0.0f) << s;
        EXPECT_EQ(t->to_xy(grey), glm::vec2(0.5f)) << s;
    }
    const hsv_transform hsv;
    EXPECT_NEAR(hsv.from_rgb({1, 0, 0}).x, 0.0f, 1e-7f);
    // Hue is measured in turns, so green at 120 degrees is 1/3.
    EXPECT_NEAR(hsv.from_rgb({0, 1, 0}).x, 1.0f / 3.0f, 1e-7f);
    const hsl_transform hsl;
    // HSL lightness is the mean of the largest and smallest channel, (1 + 0) / 2 = 0.5 for pure
    // red.
    EXPECT_EQ(hsl.from_rgb({1, 0, 0}), glm::vec3(0.0f, 1.0f, 0.5f));
}

TEST(color_models, wheel_centre_and_log_maps) {
    const hsl_transform hsl(0, 0, 0.1f, false, 0.25f);
    // The angle is undefined at the centre, so the hue comes from the last constructor argument,
    // here 0.25.
    const glm::vec3 centre = hsl.from_xy({0.5f, 0.5f});
    EXPECT_FLOAT_EQ(centre.x, 0.25f);
    EXPECT_EQ(centre.y, 0.0f);
    EXPECT_EQ(t1(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(t1(1.0f), 1.0f);
    EXPECT_EQ(tt1(0.0f), 0.0f);
    EXPECT_EQ(tt1(1.0f), 1.0f);
    // Inputs above 1 are held at 1, so tt2 can undo tt1 only within 0 to 1.
    EXPECT_EQ(tt1(5.0f), 1.0f);
    EXPECT_NEAR(t2(t1(0.3f)), 0.3f, 1e-6f);
    EXPECT_NEAR(tt2(tt1(0.3f)), 0.3f, 1e-5f);
}

TEST(color_models, wheel_picker_round_trip_in_every_hue_model) {
    for (int s = 0; s <= 8; ++s) {
        const auto t = color_transform_utils::create(static_cast<color_space>(s), 0, 0, 0.1f, false, 0.3f);
        // The hues run from about 0.05 to 0.95 and stay clear of 0 and 1, which are the same angle
        // and could come back as each other. Saturation 0.7 keeps the points off the centre, where
        // the hue would be lost.
        for (float h = 0.05f; h < 1.0f; h += 0.1f) {
            const glm::vec3 back = t->from_xy(t->to_xy(glm::vec3(h, 0.7f, 0.5f)));
            EXPECT_NEAR(back.x, h, 1e-4f) << s;
            EXPECT_NEAR(back.y, 0.7f, 1e-4f) << s;
        }
    }
}

// Moves every point by a fixed offset, or writes nothing and answers false.
struct offset_remapper : point_remapper {
    glm::vec2 offset{0.0f};
    bool moves = true;
    // When moves is false, to is left untouched, so a caller has to go by the return value and
    // must not read the target.
    bool remap(const glm::vec2& from, glm::vec2& to) const override {
        if (moves) to = from + offset;
        return moves;
    }
};

TEST(color_shifts, colour_line_leaves_far_hues_unless_grey) {
    const hsl_transform t(0.0f, 0.0f, 0.05f, false, 0.0f);  // reference red, complement cyan
    offset_remapper shift;
    // The vertical axis of the picker points down: a negative y offset raises the lightness.
    shift.offset = {0.0f, -0.2f};
    glm::vec2 from, to;
    const glm::vec3 green(0.2f, 0.8f, 0.2f);
    // Green has hue 1/3, a third of a turn from red and a sixth from cyan, so it lies near neither
    // end of the line. A colour off the line has to come back bit for bit, without a trip through
    // HSL.
    EXPECT_FALSE(t.has_color_shift(green, ShiftType::ColorLine1));
    EXPECT_EQ(t.get_color_shift(green, shift, ShiftType::ColorLine1, from, to), green);
    // A grey has no hue that could be far from the line, so it is open to the shift.
    EXPECT_TRUE(t.has_color_shift(glm::vec3(0.3f), ShiftType::ColorLine1));
    const glm::vec3 red(0.8f, 0.2f, 0.2f);
    const glm::vec3 moved = t.get_color_shift(red, shift, ShiftType::ColorLine1, from, to);
    EXPECT_GT(moved.r, red.r);  // lifted lightness
}

TEST(color_shifts, unmoved_points_keep_the_colour) {
    offset_remapper still;  // moves by nothing
    offset_remapper silent;
    silent.moves = false;  // writes no target at all
    const glm::vec3 rgb(0.7f, 0.4f, 0.2f);
    for (int s = 0; s <= 8; ++s) {
        const auto t =
            color_transform_utils::create(static_cast<color_space>(s), 0.08f, 0.1f, 0.2f, false, 0.0f);
        for (auto type : {ShiftType::Wheel, ShiftType::ColorLine1}) {
            // The two remappers express "no move" in both possible ways: a target equal to the
            // source, and no target with the answer false.
            for (const offset_remapper* r : {&still, &silent}) {
                glm::vec2 from(0.0f), to(0.0f);
                // The colour still passes through the model and back, so the result is compared
                // with a tolerance that also suits the log2 variants.
                const glm::vec3 out = t->get_color_shift(rgb, *r, type, from, to);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(out[c], rgb[c], 2e-3f)
                        << "space " << s << " type " << int(type) << " ch " << c;
            }
        }
        // The hue lines' inverse is not exact, but a remapper that writes no target acts as one that
        // leaves the point where it is, never as a move to an arbitrary point.
        for (auto type : {ShiftType::HueLine1, ShiftType::HueLine2}) {
            glm::vec2 from(0.0f), to(0.0f);
            // Exact equality is fair here: both calls have to go on from the same point and so run
            // the same arithmetic, whatever error the inverse adds.
            EXPECT_EQ(t->get_color_shift(rgb, silent, type, from, to),
                      t->get_color_shift(rgb, still, type, from, to))
                << "space " << s;
        }
    }
}

TEST(color_shifts, cie_classes) {
    offset_remapper shift;
    shift.offset = {0.1f, 0.0f};
    glm::vec2 from, to;
    const xyz_transform xyz;
    // The XYZ class answers a wheel shift with black whatever the input, yet has_color_shift in
    // the next line still says yes. A caller cannot take that answer as a promise of a useful
    // result.
    EXPECT_EQ(xyz.get_color_shift({0.5f, 0.5f, 0.5f}, shift, ShiftType::Wheel, from, to), glm::vec3(0.0f));
    EXPECT_TRUE(xyz.has_color_shift({0, 0, 0}, ShiftType::ColorLine2));
    const lch_transform lch;
    const glm::vec3 rgb(0.6f, 0.3f, 0.3f);
    // LCh has no brightness shift and hands the input back unchanged, without a round trip.
    EXPECT_EQ(lch.get_color_shift(rgb, shift, ShiftType::Brightness, from, to), rgb);
    const glm::vec3 moved = lch.get_color_shift(rgb, shift, ShiftType::Wheel, from, to);
    EXPECT_NE(moved, rgb);
    // A wheel shift moves hue and chroma only. The lightness is compared after a conversion to RGB
    // and back, hence the tolerance.
    EXPECT_NEAR(lch.from_rgb(moved).x, lch.from_rgb(rgb).x, 1e-3f);  // lightness kept
    const lab_transform lab;
    // The result is in Lab units and not scaled to 0 to 1. The left edge gives a = -39.5 and y = 1
    // gives b = 41, at lightness 75.
    EXPECT_EQ(lab.from_xy({0.0f, 1.0f}), glm::vec3(75.0f, -39.5f, 41.0f));
}

TEST(color_models, xyz_of_white_is_d65) {
    // XYZ is on the scale where white has Y = 100, so these values are a hundred times those of a
    // matrix with Y = 1.
    const glm::vec3 w = xyz_transform().from_rgb(glm::vec3(1.0f));
    EXPECT_NEAR(w.x, 95.047f, 0.05f);
    EXPECT_NEAR(w.y, 100.0f, 0.01f);
    EXPECT_NEAR(w.z, 108.883f, 0.05f);
    EXPECT_NEAR(lum2sat(0.5f), 1.0f, 1e-6f);
}

}  // namespace
