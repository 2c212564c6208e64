// Output size, announced codes, bytes per pixel, frame-rate table and 10-bit helpers of the transmitter.
#include "transmitter/video_formats.h"

#include <gtest/gtest.h>

namespace {

using kwel::network::fps;

struct size_case {
    uint32_t width, height, out_width, out_height;
};

TEST(NegotiatedOutputSize, LongerSideAtMost1920AndEachSideAtLeast64) {
    const size_case cases[] = {
        {3840, 2160, 1920, 1080}, {4096, 2160, 1920, 1012}, {1920, 1080, 1920, 1080},
        {1080, 1920, 1080, 1920}, {2160, 3840, 1080, 1920}, {2000, 2000, 1920, 1920},
        {50, 50, 64, 64},         {8000, 100, 1920, 64},    {100, 8000, 64, 1920},
        {1921, 1, 1920, 64},      {1, 1, 64, 64},           {32767, 32767, 1920, 1920},
    };
    for (const auto& c : cases) {
        const auto out = SDK::negotiated_output_size(c.width, c.height);
        EXPECT_EQ(out.width, c.out_width) << c.width << "x" << c.height;
        EXPECT_EQ(out.height, c.out_height) << c.width << "x" << c.height;
    }
}

TEST(AnnouncedPixelFormat, FollowsTheFormatFlags) {
    EXPECT_EQ(SDK::announced_pixel_format(false, false, false), make_four_cc("bgra"));
    EXPECT_EQ(SDK::announced_pixel_format(false, false, true), make_four_cc("VUYA"));
    EXPECT_EQ(SDK::announced_pixel_format(false, true, false), make_four_cc("RGB1"));
    EXPECT_EQ(SDK::announced_pixel_format(false, true, true), make_four_cc("v211"));
    for (bool ten : {false, true})
        for (bool ycbcr : {false, true})
            EXPECT_EQ(SDK::announced_pixel_format(true, ten, ycbcr), make_four_cc("@PQ2"));
}

TEST(GetBytesPerPixel, TableOfHostCodes) {
    EXPECT_EQ(GetBytesPerPixel(make_four_cc("v211")), -1);
    EXPECT_EQ(GetBytesPerPixel(make_four_cc("@PQ2")), 6);
    EXPECT_EQ(GetBytesPerPixel(make_four_cc("BGra")), 16);
    EXPECT_EQ(GetBytesPerPixel(make_four_cc("BGaL")), 16);
    for (const char* code : {"bgra", "VUYA", "RGB1", "badf"}) {
        char text[5] = {code[0], code[1], code[2], code[3], 0};
        EXPECT_EQ(GetBytesPerPixel(make_four_cc(text)), 4) << code;
    }
}

TEST(NearestFps, WholeRatesPickTheNearestEntryLowerIndexOnTies) {
    const std::pair<int64_t, fps> cases[] = {
        {0, fps::fps_none},  {11, fps::fps_none},  {12, fps::fps_23_98}, {23, fps::fps_23_98},
        {24, fps::fps_24},   {25, fps::fps_25},    {29, fps::fps_29_97}, {30, fps::fps_30},
        {50, fps::fps_50},   {59, fps::fps_59_94}, {60, fps::fps_60},    {1000, fps::fps_60},
        {-5, fps::fps_none},
    };
    for (const auto& [rate, expected] : cases) EXPECT_EQ(SDK::nearest_fps(rate), expected) << rate;
}

TEST(TenBitCodes, TwelveBitTopBitsAndFloatRounding) {
    EXPECT_EQ(convert_12bit_to_10bit(4095), 1023);
    EXPECT_EQ(convert_12bit_to_10bit(2048), 512);
    EXPECT_EQ(convert_12bit_to_10bit(3), 0);
    EXPECT_EQ(convert_12bit_to_10bit(0xFFFF), 1023);  // bits above 12 do not spill
    // The packed HDR word of the pixel (4095, 2048, 0).
    const uint32_t word = uint32_t{convert_12bit_to_10bit(4095)} << 22 |
                          uint32_t{convert_12bit_to_10bit(2048)} << 12 |
                          uint32_t{convert_12bit_to_10bit(0)} << 2 | 3u;
    EXPECT_EQ(word, 0xFFE00003u);

    EXPECT_EQ(convert_32bit_to_10bit(-0.5f), 0);
    EXPECT_EQ(convert_32bit_to_10bit(0.0f), 0);
    EXPECT_EQ(convert_32bit_to_10bit(0.5f), 512);
    EXPECT_EQ(convert_32bit_to_10bit(1.0f), 1023);
    EXPECT_EQ(convert_32bit_to_10bit(7.0f), 1023);
    EXPECT_EQ(convert_32bit_to_10bit(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(WireFormat, EightBitRgbIsTheShippedRow) {
    const auto wire = SDK::wire_format_for(false, false, false);
    EXPECT_EQ(wire.host_code, make_four_cc("bgra"));
    EXPECT_EQ(wire.pixel_format, kwel::network::pixel_format::RGB8U);
    EXPECT_EQ(static_cast<uint32_t>(wire.flags), 3u);
    EXPECT_EQ(wire.color_space, kwel::network::color_space::rec709);
    EXPECT_EQ(wire.range, kwel::network::signal_range::full);
    const auto hdr = SDK::wire_format_for(true, true, false);
    EXPECT_EQ(hdr.pixel_format, kwel::network::pixel_format::RGBA_10_10_10_2);
    EXPECT_EQ(hdr.color_space, kwel::network::color_space::rec2020);
    EXPECT_EQ(SDK::wire_format_for(false, true, true).range, kwel::network::signal_range::video);
    EXPECT_EQ(SDK::wire_format_for(false, false, true).pixel_format, kwel::network::pixel_format::UYVY);
}

}  // namespace
