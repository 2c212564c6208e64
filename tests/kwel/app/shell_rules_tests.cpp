// Tests of the shell's rules: pacing, frame-rate clamp, interface scale, layout names, colour spaces,
// geometry text and clamping.
#include <gtest/gtest.h>

#include <limits>

#include "kwel/app/shell_rules.h"

using namespace kwel::shell;

// The expected rate is 1 / timeout rounded down and held between 1 and the preferred 60: 0.3 s
// gives 3.33 and so 3, 2.0 s gives 0.5 and so 1, 0.001 s gives 1000 and so 60. Resizing or typing
// overrides the timeout, and a zero or negative timeout means the full rate.
TEST(ShellRules, IdlePacingTable) {
    struct row {
        double timeout;
        bool resizing, typing;
        int32_t fps;
    };
    // For 1e-300 the quotient is far beyond int32_t, so the cap has to be applied before the
    // conversion to an integer.
    const row rows[] = {
        {0.25, false, false, 4},  {0.25, true, false, 60},    {0.25, false, true, 60},
        {2.0, false, false, 1},   {0.001, false, false, 60},  {0.0, false, false, 60},
        {-1.0, false, false, 60}, {1e-300, false, false, 60}, {0.3, false, false, 3},
        {0.5, false, false, 2},
    };
    for (const row& r : rows)
        EXPECT_EQ(main_window_target_fps(60, r.timeout, r.resizing, r.typing), r.fps) << r.timeout;
}

TEST(ShellRules, FrameRateClampAndInterfaceScale) {
    EXPECT_EQ(clamp_preferred_fps(10), 30);
    EXPECT_EQ(clamp_preferred_fps(500), 240);
    EXPECT_EQ(clamp_preferred_fps(60), 60);
    // The limit itself counts as too small: 0.5 falls back to 1.0, while 0.51 is kept as it is.
    EXPECT_EQ(effective_ui_scale(0.5f), 1.0f);
    EXPECT_EQ(effective_ui_scale(0.0f), 1.0f);
    EXPECT_EQ(effective_ui_scale(0.51f), 0.51f);
    // Every ordered comparison with NaN is false, so the rule has to be written in a form that
    // sends NaN to the fallback.
    EXPECT_EQ(effective_ui_scale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST(ShellRules, SecondaryLayoutNameChangesTheFileNameOnly) {
    EXPECT_EQ(secondary_ini_path("/p/layout.ini"), "/p/layout_secondary.ini");
    EXPECT_EQ(secondary_ini_path("/p/layout"), "/p/layout_secondary");
    // A dot in a folder name is not an extension.
    EXPECT_EQ(secondary_ini_path("/p/app.d/layout"), "/p/app.d/layout_secondary");
    // The suffix goes before the last dot of the file name, so "layout.v2" stays together.
    EXPECT_EQ(secondary_ini_path("/p/app.d/layout.v2.ini"), "/p/app.d/layout.v2_secondary.ini");
    EXPECT_EQ(secondary_ini_path("layout.ini"), "layout_secondary.ini");
    EXPECT_EQ(secondary_ini_path(""), "");
}

// Values outside 0 to 2 fall back to 2, on both sides of the range.
TEST(ShellRules, ColourSpaceSetting) {
    EXPECT_EQ(colorspace_setting(-1), 2);
    EXPECT_EQ(colorspace_setting(0), 0);
    EXPECT_EQ(colorspace_setting(1), 1);
    EXPECT_EQ(colorspace_setting(2), 2);
    EXPECT_EQ(colorspace_setting(7), 2);
}

// Truncation goes towards zero, not down: -10.9 becomes -10, and -0.5 becomes 0 without a minus
// sign. A value too large for 32 bits, such as 1e12, is held at 2147483647.
TEST(ShellRules, GeometryTextIsWrittenTruncated) {
    EXPECT_EQ(format_geometry(CGRectMake(100.7, 50.2, 1600.9, 1000), 1), "100;50;1600;1000;1");
    EXPECT_EQ(format_geometry(CGRectMake(-10.9, -0.5, 800, 600), 0), "-10;0;800;600;0");
    EXPECT_EQ(format_geometry(CGRectMake(1e12, 0, 800, 600), 0), "2147483647;0;800;600;0");
}

TEST(ShellRules, GeometryTextIsParsedWithRangeChecks) {
    struct row {
        const char* text;
        int fields;
        bool valid;
    };
    // The field count tells how many numbers were read before the parser stopped, and valid asks
    // for more: five fields, a positive width and height, and nothing after them. A zero width
    // therefore counts 5 fields but is not valid, and the blank in "1; 2" stops the count at 1.
    const row rows[] = {
        {"2040;312;1600;1000;0", 5, true},
        {"-20;-5;800;600;1", 5, true},
        {"100;200;800;600", 4, false},
        {"10;20;0;600;0", 5, false},
        {"10;20;800;-1;0", 5, false},
        {"99999999999;1;800;600;0", 0, false},  // out of the 32-bit range: no value is made up
        {"1;2;3;4;5;6", 5, false},              // trailing text
        {"1; 2;3;4;5", 1, false},
        {"", 0, false},
        {"a;b;c;d;e", 0, false},
    };
    for (const row& r : rows) {
        const geometry_parse p = parse_geometry(r.text);
        EXPECT_EQ(p.fields, r.fields) << r.text;
        EXPECT_EQ(p.valid, r.valid) << r.text;
    }
    // Fields read before the text ended are stored even though the result is not valid, so a
    // caller can still use the size of a four-field text.
    const geometry_parse p = parse_geometry("100;200;800;600");
    EXPECT_EQ(p.geometry.w, 800);
    EXPECT_EQ(p.geometry.h, 600);
}

TEST(ShellRules, FramesAreClampedIntoTheVisibleArea) {
    const CGRect visible = CGRectMake(0, 0, 1920, 1055);
    struct row {
        CGRect in, out;
    };
    // The size is limited first and the origin after it, to the range from 0 to area minus size:
    // 1920 - 800 = 1120 and 1055 - 600 = 455. A frame larger than the area shrinks to 1920 x 1055,
    // which leaves 0, 0 as its only origin.
    const row rows[] = {
        {CGRectMake(100, 100, 800, 600), CGRectMake(100, 100, 800, 600)},
        {CGRectMake(-5000, 9000, 800, 600), CGRectMake(0, 455, 800, 600)},
        {CGRectMake(1500, 900, 800, 600), CGRectMake(1120, 455, 800, 600)},
        {CGRectMake(50, 50, 4000, 3000), CGRectMake(0, 0, 1920, 1055)},
    };
    for (const row& r : rows) {
        const CGRect c = clamp_frame_to_visible(r.in, visible);
        EXPECT_EQ(c.origin.x, r.out.origin.x);
        EXPECT_EQ(c.origin.y, r.out.origin.y);
        EXPECT_EQ(c.size.width, r.out.size.width);
        EXPECT_EQ(c.size.height, r.out.size.height);
    }
}
