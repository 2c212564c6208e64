// ICC profiles and transforms: built-in profiles, sRGB to Rec. 709 reference pixels, empty and invalid input.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <filesystem>

#include "color_test_support.h"
#include "kwel/color/icc.h"

namespace {

using namespace kwel::color;

// Checks that ICC profiles open from a built-in type, from memory or from a path, and that
// transforms between them give known pixel values. A profile that cannot be opened comes back
// empty instead of throwing. A transform takes the source profile, the destination profile and one
// pixel format, and failure shows only when transform returns false. Expected pixels are worked
// out in the tests or written as constants with a tolerance.
TEST(icc_profiles, builtin_types_and_out_of_range_values) {
    for (int t = 0; t <= 7; ++t)
        EXPECT_FALSE(icc_profile::load_from_type(static_cast<icc_profile_type>(t)).empty()) << t;
    // 8 and -1 are the first values past either end of the range 0..7 loaded above. The cast lets
    // them through, so load_from_type has to check the range itself.
    EXPECT_TRUE(icc_profile::load_from_type(static_cast<icc_profile_type>(8)).empty());
    EXPECT_TRUE(icc_profile::load_from_type(static_cast<icc_profile_type>(-1)).empty());
}

TEST(icc_profiles, builtin_headers_say_display_rgb_xyz_and_version) {
    const struct {
        icc_profile_type type;
        double version;
    } cases[] = {{icc_profile_type::rec709_rec1886, 4.3},
                 {icc_profile_type::p3_dci, 4.3},
                 {icc_profile_type::d65_xyz, 2.4},
                 {icc_profile_type::d65_channel_scaled_xyz, 2.4}};
    for (const auto& c : cases) {
        const auto p = icc_profile::load_from_type(c.type);
        // An empty profile ends the test here, since the header calls below need an open handle.
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(cmsGetDeviceClass(p.handle()), cmsSigDisplayClass);
        EXPECT_EQ(cmsGetColorSpace(p.handle()), cmsSigRgbData);
        EXPECT_EQ(cmsGetPCS(p.handle()), cmsSigXYZData);
        EXPECT_NEAR(cmsGetProfileVersion(p.handle()), c.version, 1e-6);
    }
}

TEST(icc_profiles, convert_format_maps_unknown_values_to_rgb_float) {
    EXPECT_EQ(convert_format(icc_image_format::rgb_float), TYPE_RGB_FLT);
    EXPECT_EQ(convert_format(icc_image_format::rgba_float), TYPE_RGBA_FLT);
    EXPECT_EQ(convert_format(icc_image_format::rgb_8), TYPE_RGB_8);
    EXPECT_EQ(convert_format(icc_image_format::rgba_8), TYPE_RGBA_8);
    EXPECT_EQ(convert_format(static_cast<icc_image_format>(4)), TYPE_RGB_FLT);
    EXPECT_EQ(convert_format(static_cast<icc_image_format>(-1)), TYPE_RGB_FLT);
}

TEST(icc_profiles, copies_share_one_handle) {
    const auto a = icc_profile::load_from_type(icc_profile_type::p3_d65);
    const icc_profile b = a;
    // Comparing the handles, not the contents, is what tells sharing from a second profile opened
    // on the same data.
    EXPECT_EQ(a.handle(), b.handle());
}

TEST(icc_profiles, bytes_open_from_memory_and_garbage_gives_empty) {
    const auto& bytes = builtin_profile_bytes(icc_profile_type::rec2020_rec1886);
    // An ICC header alone takes 128 bytes. The check also keeps the 100-byte copy below inside the
    // data.
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_FALSE(icc_profile::load_from_mem(bytes).empty());
    // These bytes are genuine but stop inside the 128-byte header, so this is a truncated profile
    // and not random data.
    std::vector<std::uint8_t> garbage(bytes.begin(), bytes.begin() + 100);
    EXPECT_TRUE(icc_profile::load_from_mem(garbage).empty());
    EXPECT_TRUE(icc_profile::load_from_mem(nullptr, 10).empty());
    // Type 0 loads in the first test yet has no bytes here, so an empty result does not mean that
    // the type is invalid.
    EXPECT_TRUE(builtin_profile_bytes(static_cast<icc_profile_type>(0)).empty());
}

TEST(icc_profiles, files_read_and_missing_or_special_files_give_empty) {
    color_tests::temp_folder dir;
    const auto& bytes = builtin_profile_bytes(icc_profile_type::p3_d60);
    color_tests::write_text(dir.file("p.icc"), std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(icc_profile::load_from_file(dir.file("p.icc")).empty());
    EXPECT_TRUE(icc_profile::load_from_file(dir.file("missing.icc")).empty());
    EXPECT_TRUE(icc_profile::load_from_file(dir.path()).empty());
    // This device never reaches an end of file, so a reader that loops until the end would hang
    // here.
    EXPECT_TRUE(icc_profile::load_from_file("/dev/zero").empty());
}

// sRGB to Rec. 709 with a pure 2.4 power: decode the sRGB curve, encode with 1/2.4 (same primaries).
TEST(icc_transforms, srgb_to_rec709_reference_pixels) {
    const auto t = icc_transform::create(icc_profile::load_from_type(icc_profile_type::srgb),
                                         icc_profile::load_from_type(icc_profile_type::rec709_rec1886),
                                         icc_image_format::rgb_float);
    // Five pixels. The red of the last one, 0.04, lies just below the threshold 0.04045 and so
    // takes the linear part of the curve.
    const float in[] = {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.2f, 0.4f, 0.8f, 0.04f, 0.9f, 0.3f};
    float out[15] = {};
    ASSERT_TRUE(t.transform(in, out, 5));
    for (int i = 0; i < 15; ++i) {
        // For 0.5 the two powers cancel and leave 0.555 / 1.055, about 0.526. For 0.04 the linear
        // branch gives 0.0031, which encodes to about 0.090.
        const float lin = in[i] > 0.04045f ? std::pow((in[i] + 0.055f) / 1.055f, 2.4f) : in[i] / 12.92f;
        EXPECT_NEAR(out[i], std::pow(lin, 1.0f / 2.4f), 2e-3f) << i;  // stated tolerance: 0.002
    }
}

TEST(icc_transforms, xyz_profile_gives_d65_white_and_alpha_is_carried_through) {
    const auto srgb = icc_profile::load_from_type(icc_profile_type::srgb);
    const auto t = icc_transform::create(srgb, icc_profile::load_from_type(icc_profile_type::d65_xyz),
                                         icc_image_format::rgba_float);
    const float in[4] = {1, 1, 1, 0.25f};
    // No expected channel is -1, so one that the transform leaves unwritten is noticed.
    float out[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(t.transform(in, out, 1));
    EXPECT_NEAR(out[0], 0.9505f, 2e-3f);
    EXPECT_NEAR(out[1], 1.0f, 2e-3f);
    EXPECT_NEAR(out[2], 1.089f, 2e-3f);
    EXPECT_EQ(out[3], 0.25f);
    const auto scaled = icc_transform::create(
        srgb, icc_profile::load_from_type(icc_profile_type::d65_channel_scaled_xyz), icc_image_format::rgb_8);
    const std::uint8_t white[3] = {255, 255, 255};
    std::uint8_t result[3] = {};
    ASSERT_TRUE(scaled.transform(white, result, 1));
    // Scaling brings Z down from 1.089 to 1, so white fits into 8 bits as 255 on all three
    // channels, give or take one rounding step.
    for (auto v : result) EXPECT_NEAR(v, 255, 1);
}

TEST(icc_transforms, empty_profiles_and_unbuilt_transforms_report_false_without_aborting) {
    const icc_profile missing("/no/such/profile.icc");
    const auto srgb = icc_profile::load_from_type(icc_profile_type::srgb);
    float in[3] = {0.5f, 0.5f, 0.5f}, out[3] = {};
    EXPECT_FALSE(icc_transform::create(missing, srgb, icc_image_format::rgb_float).transform(in, out, 1));
    EXPECT_FALSE(icc_transform::create(srgb, missing, icc_image_format::rgb_float).transform(in, out, 1));
    EXPECT_FALSE(icc_transform().transform(in, out, 1));
}

}  // namespace
