// Colour library: PQ and HLG reference values, the other transfer curves, luminance weights, YCbCr.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>

#include "kwel/color/color_utils.h"
#include "kwel/color/transfer_functions.h"
#include "kwel/color/ycbcr.h"
#include "kwel/core/color_space.h"
#include "tests/support/run_python.h"

namespace tf = kwel::color::transfer_functions;
namespace cu = kwel::color::color_utils;
using kwel::network::color_space;

namespace {

// The tolerance belongs to each row because the references differ in precision: 5e-5 is half a
// unit of the fourth decimal, the rounding error of a value such as 0.5081.
struct reference_value {
    float in;
    float out;
    float tolerance;
};

TEST(TransferFunctions, PqReferenceValues) {
    // At zero light the PQ fraction (c1 + c2 L) / (1 + c3 L) shrinks to c1, which is then raised
    // to m2.
    const float c1_m2 = std::pow(0.8359375f, 78.84375f);  // PQ of 0 nits is not 0
    const reference_value encode[] = {
        {0.0f, c1_m2, 1e-9f},      {100.0f, 0.5081f, 5e-5f}, {203.0f, 0.5807f, 5e-5f},
        {1000.0f, 0.7518f, 5e-5f}, {10000.0f, 1.0f, 1e-6f},
    };
    for (const auto& r : encode) EXPECT_NEAR(tf::linear_nits_to_pq(r.in), r.out, r.tolerance) << r.in;
    // The first row compares the encoder with a formula computed here, so this line pins that
    // formula to a fixed number as well.
    EXPECT_NEAR(c1_m2, 7.31e-7f, 0.01e-7f);
    // Signals below the code of 0 nits would make the numerator of the inverse negative, so
    // decoding has to clamp them to exactly 0.
    EXPECT_EQ(tf::pq_to_linear_nits(0.0f), 0.0f);
    // The curve is steep at the top, where small rounding errors of the float powers grow; 0.05 is
    // still only 5e-6 of the value.
    EXPECT_NEAR(tf::pq_to_linear_nits(1.0f), 10000.0f, 0.05f);
}

TEST(TransferFunctions, PqRoundTripAndNegativeInput) {
    // The step is exact in binary, so the loop visits 267 values, 0 to 9975, without drift. The
    // tolerance has a relative part for the bright end and a fixed part, which is all that remains
    // at 0.
    for (float nits = 0.0f; nits <= 10000.0f; nits += 37.5f) {
        const float back = tf::pq_to_linear_nits(tf::linear_nits_to_pq(nits));
        EXPECT_NEAR(back, nits, 2e-4f * nits + 2e-4f) << nits;
    }
    // The signed powers carry the sign; only the final value is clamped at 0.
    EXPECT_GT(tf::linear_nits_to_pq(-1.0f), 1.0f);
}

// With gamma 1 the OOTF changes nothing and 1000 nits is scene light 1. The rows reach both
// branches of the curve: 10 nits is 0.01, below 1/12, and gives sqrt(3 x 0.01) = 0.1732; 100 nits
// is 0.1 and takes the logarithm, which gives 0.5441.
TEST(TransferFunctions, HlgReferenceValuesWithUnitGamma) {
    const reference_value encode[] = {
        {1000.0f, 1.0f, 1e-6f}, {100.0f, 0.5441f, 5e-5f}, {10.0f, 0.1732f, 5e-5f}, {0.0f, 0.0f, 0.0f}};
    for (const auto& r : encode) {
        EXPECT_NEAR(tf::display_linear_nits_to_hlg_signal(r.in, 1.0f), r.out, r.tolerance) << r.in;
        // Decoding starts from the rounded reference and not from the encoder's result, so its
        // tolerance also has to cover that rounding.
        EXPECT_NEAR(tf::hlg_signal_to_display_linear_nits(r.out, 1.0f), r.in, 2e-4f * r.in + 1e-6f) << r.in;
    }
    EXPECT_EQ(tf::hlg_signal_to_display_linear_nits(glm::vec3(0.0f), 1.2f), glm::vec3(0.0f));
    // The inverse OOTF multiplies by a negative power of the luminance, here with exponent (1 -
    // 1.2) / 1.2, which is infinite at 0. Black needs its own path, or infinity times 0 would give
    // NaN.
    EXPECT_EQ(tf::display_linear_nits_to_hlg_signal(glm::vec3(0.0f), 1.2f), glm::vec3(0.0f));
}

TEST(TransferFunctions, HlgDisplayFormsApplySystemGamma) {
    // A grey: luminance equals the channel, so the OOTF scales by Y^(gamma - 1).
    const float e = 0.75f;
    // The signal 0.75 is about 0.265 of scene light, and 1000 x 0.265^1.2 is about 203 nits.
    const float scene = tf::hlg_signal_to_scene_linear(e);
    EXPECT_NEAR(tf::hlg_signal_to_display_linear_nits(e, 1.2f), 1000.0f * std::pow(scene, 1.2f), 0.05f);
    EXPECT_NEAR(tf::display_linear_nits_to_hlg_signal(tf::hlg_signal_to_display_linear_nits(e, 1.2f), 1.2f),
                e, 1e-5f);
    // The target-peak form applies no system gamma. It multiplies scene light by the peak, here
    // about 0.265 x 600 = 159 nits.
    EXPECT_NEAR(tf::hlg_signal_to_display_linear_nits_target_peak(e, 600.0f), scene * 600.0f, 1e-3f);
    // A NaN signal gives black instead of spreading through later arithmetic.
    EXPECT_EQ(tf::hlg_signal_to_display_linear_nits_target_peak(NAN, 600.0f), 0.0f);
    // A NaN peak counts as 1, and so does a peak below 1 such as the 0.25 of the next line; both
    // return the scene value itself.
    EXPECT_NEAR(tf::hlg_signal_to_display_linear_nits_target_peak(e, NAN), scene, 1e-6f);
    EXPECT_NEAR(tf::hlg_signal_to_display_linear_nits_target_peak(e, 0.25f), scene, 1e-6f);
}

TEST(TransferFunctions, MatchDoublePrecisionReference) {
    const auto lines = test_support::run_python("tests/kwel/color/color_reference.py");
    // Without this stop an interpreter that printed nothing would leave the loop below with
    // nothing to compare.
    ASSERT_FALSE(lines.empty());
    int checked = 0;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string fn;
        double x = 0, want = 0;
        in >> fn >> x >> want;
        double got = 0;
        const auto fx = static_cast<float>(x);
        // The first word of a line picks the function. The script also prints "weights" lines,
        // which belong to another test; they fail to parse as numbers here, but the last branch
        // skips them before x or want is used.
        if (fn == "pq_encode")
            got = tf::linear_nits_to_pq(fx);
        else if (fn == "pq_decode")
            got = tf::pq_to_linear_nits(fx);
        else if (fn == "hlg_encode")
            got = tf::display_linear_nits_to_hlg_signal(fx, 1.0f);
        else if (fn == "hlg_decode")
            got = tf::hlg_signal_to_display_linear_nits(fx, 1.0f);
        else
            continue;
        // The bound is relative, with a floor of 1e-6 for references at or near 0, where a purely
        // relative bound would demand equality.
        EXPECT_NEAR(got, want, 5e-5 * std::fabs(want) + 1e-6) << line;
        ++checked;
    }
    // Lines with an unknown name are skipped silently, so the count guards against a renamed
    // function that would leave nearly nothing checked.
    EXPECT_GT(checked, 30);
}

TEST(TransferFunctions, BranchPointsOfSrgbAndRec709) {
    // The two curves give their threshold to different sides: 0.04045 still takes the linear part
    // of sRGB, while 0.081 already takes the power part of Rec. 709.
    EXPECT_FLOAT_EQ(tf::srgb_to_linear(0.04045f), 0.04045f / 12.92f);
    EXPECT_FLOAT_EQ(tf::rec709_to_linear(0.081f), std::pow((0.081f + 0.099f) / 1.099f, 1.0f / 0.45f));
    // 0 and 0.01 lie on the linear part of both curves and the other values on the power part, so
    // each inverse is tried on both.
    for (float v : {0.0f, 0.01f, 0.2f, 0.5f, 1.0f}) {
        EXPECT_NEAR(tf::linear_to_srgb(tf::srgb_to_linear(v)), v, 1e-6f);
        EXPECT_NEAR(tf::linear_to_rec709(tf::rec709_to_linear(v)), v, 1e-6f);
    }
    // The vector form works channel by channel; a zero between two lit channels stays exactly 0.
    EXPECT_EQ(tf::srgb_to_linear(glm::vec3(1.0f, 0.0f, 0.5f)).y, 0.0f);
}

TEST(TransferFunctions, Bt1886) {
    // Zero black: a plain power law from 0 to the white luminance.
    EXPECT_NEAR(tf::bt1886_signal_to_display_linear_nits(0.5f, 2.4f, 100.0f, 0.0f),
                100.0f * std::pow(0.5f, 2.4f), 1e-4f);
    for (float v : {0.0f, 0.25f, 0.5f, 1.0f}) {
        // With a black level of 0.1 the signal gets an offset before the power, and the inverse
        // has to remove it again. Signal 0 then gives 0.1 nits, not 0.
        const float nits = tf::bt1886_signal_to_display_linear_nits(v, 2.4f, 100.0f, 0.1f);
        EXPECT_NEAR(tf::display_linear_nits_to_bt1886_signal(nits, 2.4f, 100.0f, 0.1f), v, 1e-5f);
    }
    EXPECT_NEAR(tf::bt1886_signal_to_display_linear_nits(0.0f, 2.4f, 100.0f, 0.1f), 0.1f, 1e-5f);
}

TEST(ColorConstants, WeightsAreTheRoundedLuminanceRows) {
    // The keys are the names the script prints. The lookup uses at(), so a name missing here
    // throws and fails the test instead of being passed over.
    const std::map<std::string, glm::vec3> weights = {{"rec709", cu::rec709_coeff},
                                                      {"rec2020", cu::rec2020_coeff},
                                                      {"p3_dci", cu::p3_dci_coeff},
                                                      {"p3_d65", cu::p3_d65_coeff},
                                                      {"p3_d60", cu::p3_d60_coeff}};
    int checked = 0;
    for (const auto& line : test_support::run_python("tests/kwel/color/color_reference.py")) {
        std::istringstream in(line);
        std::string kind, name;
        in >> kind >> name;
        if (kind != "weights") continue;
        const glm::vec3 w = weights.at(name);
        for (int c = 0; c < 3; ++c) {
            std::string hex;
            in >> hex;
            // The script prints the bit pattern of each float in hexadecimal. Comparing bits fails
            // on a difference of a single unit in the last place, which a tolerance would hide.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(w[c]), std::stoul(hex, nullptr, 16)) << name << " " << c;
        }
        ++checked;
    }
    // The exact count also catches a row that the script no longer prints.
    EXPECT_EQ(checked, 5);
    // The published seven-decimal values.
    const double tol = 1.5e-7;
    // These numbers do not depend on the script. The tolerance covers the seventh-decimal
    // rounding, 0.5e-7, and the float rounding, at most about 0.3e-7 for values below 1.
    EXPECT_NEAR(cu::rec709_coeff.x, 0.2126390, tol);
    EXPECT_NEAR(cu::rec709_coeff.y, 0.7151686, tol);
    EXPECT_NEAR(cu::rec709_coeff.z, 0.0721923, tol);
    EXPECT_NEAR(cu::rec2020_coeff.x, 0.2627002, tol);
    EXPECT_NEAR(cu::rec2020_coeff.y, 0.6779980, tol);
    EXPECT_NEAR(cu::rec2020_coeff.z, 0.0593017, tol);
    EXPECT_NEAR(cu::p3_dci_coeff.x, 0.2094917, tol);
    EXPECT_NEAR(cu::p3_dci_coeff.y, 0.7215952, tol);
    EXPECT_NEAR(cu::p3_dci_coeff.z, 0.0689131, tol);
    EXPECT_NEAR(cu::p3_d65_coeff.x, 0.2289746, tol);
    EXPECT_NEAR(cu::p3_d65_coeff.y, 0.6917385, tol);
    EXPECT_NEAR(cu::p3_d65_coeff.z, 0.0792869, tol);
    EXPECT_NEAR(cu::p3_d60_coeff.x, 0.2376233, tol);
    EXPECT_NEAR(cu::p3_d60_coeff.y, 0.6891707, tol);
    EXPECT_NEAR(cu::p3_d60_coeff.z, 0.0732060, tol);
}

TEST(ColorConstants, RgbToXyzOfRec709) {
    const glm::mat3 m = kwel::color::rgb_to_xyz_from_chromaticities(
        {{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {0.3127f, 0.3290f}});
    // glm indexes columns first, so m[c][1] walks along the Y row, which holds the luminance
    // weights.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c][1], cu::rec709_coeff[c], 1e-6f);
    // RGB white is the sum of the columns and has to land on the given white point with Y = 1: X =
    // 0.3127 / 0.3290 = 0.9505 and Z = 0.3583 / 0.3290 = 1.0891.
    const glm::vec3 white = m * glm::vec3(1.0f);
    EXPECT_NEAR(white.x, 0.9505f, 1e-4f);
    EXPECT_NEAR(white.y, 1.0f, 1e-6f);
    EXPECT_NEAR(white.z, 1.0891f, 1e-4f);
    // Primaries on one line (exact in binary) have no matrix.
    const glm::mat3 bad = kwel::color::rgb_to_xyz_from_chromaticities(
        {{0.25f, 0.5f}, {0.25f, 0.25f}, {0.25f, 0.125f}, {0.3127f, 0.3290f}});
    // All three primaries have x = 0.25, so the determinant is exactly 0 and the division yields
    // non-finite entries. No error is reported; a caller has to test the matrix itself.
    EXPECT_FALSE(std::isfinite(bad[0][0]));
}

TEST(Ycbcr, WhiteAndRangeOffsets) {
    // Encoding subtracts the offset, so -0.5 moves neutral chroma from 0 to 0.5. Decoding adds it
    // back and therefore needs the same offset and scale.
    const glm::vec3 full_offset(0.0f, -0.5f, -0.5f);
    for (color_space s :
         {color_space::ccir601, color_space::rec709, color_space::rec2020, color_space::unknown}) {
        // The weights of each space add up to 1, so white has luma 1 and no chroma whichever space
        // is chosen.
        const glm::vec3 y =
            kwel::color::convert::rgb_to_ycbcr(glm::vec3(1.0f), s, glm::vec3(0.0f), glm::vec3(1.0f));
        EXPECT_NEAR(y.x, 1.0f, 1e-6f);
        EXPECT_NEAR(y.y, 0.0f, 1e-6f);
        EXPECT_NEAR(y.z, 0.0f, 1e-6f);
        const glm::vec3 f =
            kwel::color::convert::rgb_to_ycbcr(glm::vec3(1.0f), s, full_offset, glm::vec3(1.0f));
        EXPECT_NEAR(f.y, 0.5f, 1e-6f);
        EXPECT_NEAR(f.z, 0.5f, 1e-6f);
        // Back to RGB through the inverse matrix.
        const glm::vec3 rgb(0.2f, 0.5f, 0.9f);
        const glm::vec3 round = kwel::color::convert::ycbcr_to_rgb(
            kwel::color::convert::rgb_to_ycbcr(rgb, s, full_offset, glm::vec3(1.0f)), s, full_offset,
            glm::vec3(1.0f));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(round[c], rgb[c], 1e-5f);
    }
}

TEST(Ycbcr, LimitsAndSpaces) {
    namespace cv = kwel::color::convert;
    const glm::vec3 ycc(1.0f, 0.5f, 0.0f), zero(0.0f), one(1.0f);
    const glm::vec3 raw = cv::ycbcr_to_rgb_nc(ycc, color_space::rec709, zero, one);
    // Blue is Y + 2 (1 - Kb) Cb = 1 + 2 x 0.9278 x 0.5, about 1.93. The _nc form lets it pass, and
    // the plain form limits it to 1.
    EXPECT_GT(raw.z, 1.0f);
    const glm::vec3 limited = cv::ycbcr_to_rgb(ycc, color_space::rec709, zero, one);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(limited[c], 0.0f);
        EXPECT_LE(limited[c], 1.0f);
    }
    // A value that names no known space falls back to Rec. 709.
    EXPECT_EQ(cv::rgb_to_ycbcr_mat(static_cast<color_space>(5)), cv::rgb_to_ycbcr_mat(color_space::rec709));
    EXPECT_EQ(cv::rgb_to_ycbcr_mat(color_space::ccir601)[0][0], 0.299f);
    // The first index is the column: [1][0] is the share of green in luma, and [2][0] in the next
    // line is the share of Cr in red.
    EXPECT_EQ(cv::rgb_to_ycbcr_mat(color_space::rec2020)[1][0], cu::rec2020_coeff.y);
    EXPECT_EQ(cv::ycbcr_to_rgb_mat(color_space::rec709)[2][0], 2.0f * (1.0f - cu::rec709_coeff.x));
    // A zero divisor gives a -0.0 coefficient instead of a division.
    const auto m = kwel::color::derive_ycbcr_matrices({0.5f, 0.0f, 0.5f});
    // -0.0 == 0.0 is true, so the sign bit has to be tested separately.
    EXPECT_TRUE(std::signbit(m.to_rgb[1][1]) && m.to_rgb[1][1] == 0.0f);
}

}  // namespace
