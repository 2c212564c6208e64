// Names, descriptions and validity of the header enumerations, and the timecode texts.
#include "kwel/network/header_types.h"

#include <gtest/gtest.h>

#include <string>

#include "kwel/core/conv.h"

namespace kn = kwel::network;

namespace {

// 22 and -1 lie just outside the valid values, as AJA_RGB12P is 21. For such a value the
// description falls back to "Unknown" but the name is empty, so a caller can tell it from the real
// Unknown only by name or validity.
TEST(HeaderTypes, PixelFormatRangeAndTexts) {
    EXPECT_TRUE(kn::pixel_format_is_valid(kn::pixel_format::AJA_RGB12P));
    EXPECT_TRUE(kn::pixel_format_is_valid(kn::pixel_format::Unknown));
    EXPECT_FALSE(kn::pixel_format_is_valid(static_cast<kn::pixel_format>(22)));
    EXPECT_FALSE(kn::pixel_format_is_valid(static_cast<kn::pixel_format>(-1)));
    EXPECT_STREQ(kn::pixel_format_desc(kn::pixel_format::Unknown), "Unknown");
    EXPECT_STREQ(kn::pixel_format_desc(static_cast<kn::pixel_format>(22)), "Unknown");
    EXPECT_STREQ(kn::pixel_format_to_str(static_cast<kn::pixel_format>(22)), "");
    EXPECT_STREQ(kn::pixel_format_desc(kn::pixel_format::BGR8U), "RGB 8bit");
    EXPECT_STREQ(kn::pixel_format_desc(kn::pixel_format::RGBA32), "RGBA 4:4:4 32bit float");
}

// Every valid value's name parses back to the value; wire values stay where they are.
TEST(HeaderTypes, NamesRoundTripForEveryValidValue) {
    // The sweep starts below zero and ends well above the pixel formats, so it meets values
    // outside the ranges and also the holes inside them, such as primaries 3 and bit depth 9. An
    // invalid value has an empty name, which the parser must refuse; that is why the parser's
    // result can be compared directly with validity.
    for (int v = -2; v <= 40; ++v) {
        const auto value = static_cast<kn::pixel_format>(v);
        kn::pixel_format parsed = kn::pixel_format::Unknown;
        EXPECT_EQ(kn::pixel_format_from_str(kn::pixel_format_to_str(value), parsed),
                  kn::pixel_format_is_valid(value))
            << v;
        if (kn::pixel_format_is_valid(value)) {
            EXPECT_EQ(parsed, value);
        }

        const auto p = static_cast<kn::primaries>(v);
        kn::primaries parsed_p = kn::primaries::rec709;
        EXPECT_EQ(kn::primaries_from_str(kn::primaries_to_str(p), parsed_p), kn::primaries_is_valid(p)) << v;
        if (kn::primaries_is_valid(p)) {
            EXPECT_EQ(parsed_p, p);
        }

        const auto f = static_cast<kn::fps>(v);
        kn::fps parsed_f = kn::fps::fps_none;
        EXPECT_EQ(kn::fps_from_str(kn::fps_to_str(f), parsed_f), kn::fps_is_valid(f)) << v;
        if (kn::fps_is_valid(f)) {
            EXPECT_EQ(parsed_f, f);
        }

        const auto d = static_cast<kn::bit_depth>(v);
        kn::bit_depth parsed_d = kn::bit_depth::depth_none;
        EXPECT_EQ(kn::bit_depth_from_str(kn::bit_depth_to_str(d), parsed_d), kn::bit_depth_is_valid(d)) << v;
    }
    // The round trip would still pass if an enumerator were renumbered, because name and value
    // would move together. These fixed numbers catch that: the values are written into the header
    // as they are, and a peer with other numbers would misread it. 16384 is 1 << 14, a single flag
    // bit.
    EXPECT_EQ(static_cast<int>(kn::pixel_format::YUV444), 20);
    EXPECT_EQ(static_cast<int>(kn::primaries::davinci_wg), 9);
    EXPECT_EQ(static_cast<int>(kn::fps::fps_59_94), 7);
    EXPECT_EQ(static_cast<uint32_t>(kn::frame_flags::recording_triggered), 16384u);
}

// The valid primaries are not contiguous: 3 is a hole although 9 is valid, so comparing with a
// lowest and a highest value is not enough to validate one.
TEST(HeaderTypes, PrimariesAndColourSpaceUnknowns) {
    EXPECT_FALSE(kn::primaries_is_valid(static_cast<kn::primaries>(3)));
    EXPECT_STREQ(kn::primaries_to_str(static_cast<kn::primaries>(3)), "");
    EXPECT_STREQ(kn::primaries_desc(static_cast<kn::primaries>(3)), "Unknown");
    // The enumerator unknown is a valid value with the name "unknown", whereas the hole at 3 has
    // an empty name. Both share the description "Unknown", so a description cannot be used to
    // identify a value.
    EXPECT_STREQ(kn::primaries_to_str(kn::primaries::unknown), "unknown");
    EXPECT_STREQ(kn::primaries_desc(kn::primaries::unknown), "Unknown");
    EXPECT_STREQ(kn::primaries_desc(kn::primaries::davinci_wg), "DaVinci WG");
    EXPECT_STREQ(kn::color_space_to_str(kn::color_space::unknown), "unknown");
    EXPECT_STREQ(kn::color_space_desc(kn::color_space::unknown), "Unknown");
    EXPECT_STREQ(kn::color_space_desc(kn::color_space::rec2020), "REC.2020");
    EXPECT_FALSE(kn::color_space_is_valid(static_cast<kn::color_space>(3)));
    // The empty text is not the name of primaries 3.
    kn::primaries p = kn::primaries::rec709;
    EXPECT_FALSE(kn::primaries_from_str("", p));
    EXPECT_EQ(p, kn::primaries::rec709);
}

TEST(HeaderTypes, EotfRangeAndFlags) {
    EXPECT_STREQ(kn::signal_eotf_desc(kn::signal_eotf::Unknown), "Unknown");
    // This name has a capital U, unlike the "unknown" of primaries and color_space. Parsing is
    // exact, so the spelling matters.
    EXPECT_STREQ(kn::signal_eotf_to_str(kn::signal_eotf::Unknown), "Unknown");
    EXPECT_STREQ(kn::signal_eotf_desc(kn::signal_eotf::St2084), "PQ (ST2084)");
    EXPECT_FALSE(kn::signal_eotf_is_valid(static_cast<kn::signal_eotf>(10)));
    EXPECT_TRUE(kn::signal_range_is_valid(kn::signal_range::video));
    EXPECT_FALSE(kn::signal_range_is_valid(static_cast<kn::signal_range>(2)));

    EXPECT_TRUE(kn::frame_flags_is_valid(kn::frame_flags::none));
    EXPECT_TRUE(kn::frame_flags_is_valid(kn::frame_flags::watchdog));
    // Validity here means being one named flag, or none. The combination is 1 | 2 = 3, which a
    // header may well carry, yet it has no name and counts as invalid; frame_flags_is_valid is
    // therefore no check for the flags field of a whole header.
    const auto combined = kn::frame_flags::flip_y | kn::frame_flags::do_not_sync;
    EXPECT_FALSE(kn::frame_flags_is_valid(combined));
    EXPECT_STREQ(kn::frame_flags_to_str(combined), "");
    kn::frame_flags parsed = kn::frame_flags::none;
    EXPECT_TRUE(kn::frame_flags_from_str("watchdog", parsed));
    EXPECT_EQ(parsed, kn::frame_flags::watchdog);
}

TEST(HeaderTypes, FromStrIsExactAndLeavesValueOnFailure) {
    kn::bit_depth depth = kn::bit_depth::depth_none;
    EXPECT_TRUE(kn::bit_depth_from_str("depth_10bit", depth));
    // The enumerator's value is the number of bits itself, so 9 is invalid simply because no
    // enumerator has it.
    EXPECT_EQ(static_cast<int>(depth), 10);
    EXPECT_FALSE(kn::bit_depth_is_valid(static_cast<kn::bit_depth>(9)));
    EXPECT_STREQ(kn::bit_depth_desc(kn::bit_depth::depth_12bit), "12bit");

    // Starting from fps_30, which none of the texts name, makes any write by a failing parse
    // visible.
    kn::fps rate = kn::fps::fps_30;
    // Wrong case, a trailing blank, an empty text and a missing prefix: no trimming or case
    // folding is done.
    for (const char* text : {"FPS_24", "fps_24 ", "", "24"}) {
        EXPECT_FALSE(kn::fps_from_str(text, rate)) << text;
        EXPECT_EQ(rate, kn::fps::fps_30);
    }
    // A null text is refused like an unknown name instead of being read.
    EXPECT_FALSE(kn::fps_from_str(nullptr, rate));
    EXPECT_STREQ(kn::fps_desc(kn::fps::fps_max), "max");
}

TEST(HeaderTypes, SignalInfoConstants) {
    EXPECT_EQ(kn::signal_info::rec2020_video.color_space, kn::color_space::rec2020);
    EXPECT_EQ(kn::signal_info::rec2020_video.range, kn::signal_range::video);
    EXPECT_EQ(kn::signal_info::ccir601_full.color_space, kn::color_space::ccir601);
    EXPECT_EQ(kn::signal_info::ccir601_full.range, kn::signal_range::full);
}

// The expected parts are plain ints, wide enough to state the value that remains after the parser
// has narrowed a number to its one-byte field.
struct timecode_case {
    const char* text;
    int hours, minutes, seconds, frame;
};

TEST(Timecode, FromString) {
    // A text needs exactly four pieces, and only the last separator may be a dot; three or five
    // pieces give all zeros without an exception. Numbers too large or negative are not refused
    // but wrap modulo 256: 300 becomes 300 - 256 = 44, and -1 becomes 255.
    const timecode_case cases[] = {
        {"01:02:03:04", 1, 2, 3, 4},
        {"01:02:03.04", 1, 2, 3, 4},
        {"01:02:03", 0, 0, 0, 0},
        {"1:2:3:300", 1, 2, 3, 44},
        {"1:2:3.4.5", 0, 0, 0, 0},
        {"1:2:3:4:5", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"-1:0:0:0", 255, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto tc = kn::timecode::from_string(c.text);
        EXPECT_EQ(tc.hours, c.hours) << c.text;
        EXPECT_EQ(tc.minutes, c.minutes) << c.text;
        EXPECT_EQ(tc.seconds, c.seconds) << c.text;
        EXPECT_EQ(tc.frame, c.frame) << c.text;
    }
}

TEST(Timecode, FromStringRaisesOnNonIntegerPieces) {
    // Each text has four pieces, so the count is accepted and conversion fails: a letter, an empty
    // piece in the middle, an empty last piece, and a leading blank. Callers thus have two
    // failures to handle, the zero timecode and this exception.
    for (const char* text : {"1:2:x:4", "1::3:4", "1:2:3.", " 1:2:3:4"})
        EXPECT_THROW(kn::timecode::from_string(text), kwel::core::conversion_error) << text;
}

TEST(Timecode, ToString) {
    EXPECT_STREQ(kn::timecode({1, 2, 3, 4}).to_string(), "01:02:03:04");
    // Two digits are a minimum width, not a limit: frame 255 is written in full.
    EXPECT_STREQ(kn::timecode({23, 59, 59, 255}).to_string(), "23:59:59:255");
}

}  // namespace
