// Captured blue-green-red pixels become RGBA with the right alpha, whatever the source row padding.
#include "remote/capture_conversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kwel::platform::screencapture::image_view;

// One source layout to convert. row_padding counts the bytes between the last pixel of a row and
// the start of the next.
struct conversion_case {
    const char* name;
    int bytes_per_pixel;
    bool has_alpha;
    int row_padding;
    uint8_t expected_alpha_of_first;  // the source's fourth byte of pixel 0 is 0x40
};

class CaptureConversion : public testing::TestWithParam<conversion_case> {};

TEST_P(CaptureConversion, SwapsToRgbaRowByRow) {
    const auto& c = GetParam();
    const int width = 7, height = 3;  // four pixels at a time plus a tail
    // The source stride in bytes: 7 * 3 + 3 = 24 for "three_bytes", 7 * 4 + 8 = 36 for
    // "alpha_byte_padded_rows".
    const int row = width * c.bytes_per_pixel + c.row_padding;
    // 0xee stays in the row padding and in fifth bytes. No channel is given that value, so reading
    // a colour from there fails the comparison.
    std::vector<uint8_t> source(static_cast<std::size_t>(row) * height, 0xee);
    for (int r = 0; r < height; ++r) {
        for (int j = 0; j < width; ++j) {
            uint8_t* p = &source[static_cast<std::size_t>(r * row + j * c.bytes_per_pixel)];
            // Steps of 16 per row and 1 per column keep blue in 0x10-0x36, green in 0x50-0x76 and
            // red in 0x90-0xb6, so a swapped channel or a wrong pixel shows up.
            p[0] = static_cast<uint8_t>(0x10 + r * 16 + j);  // blue
            p[1] = static_cast<uint8_t>(0x50 + r * 16 + j);  // green
            p[2] = static_cast<uint8_t>(0x90 + r * 16 + j);  // red
            // With three bytes per pixel, p[3] would be the next pixel's blue or, after the last
            // pixel of an unpadded image, past the end of the vector.
            if (c.bytes_per_pixel >= 4) p[3] = static_cast<uint8_t>(0x40 + r * 16 + j);
        }
    }
    const image_view view{source.data(), width, height, row, c.bytes_per_pixel, c.has_alpha};
    std::vector<uint8_t> rgba(width * height * 4 + 4, 0x77);
    qel::convert_capture_to_rgba(view, rgba.data());

    for (int r = 0; r < height; ++r) {
        for (int j = 0; j < width; ++j) {
            const uint8_t* d = &rgba[static_cast<std::size_t>((r * width + j) * 4)];
            const int k = r * 16 + j;
            EXPECT_EQ(d[0], 0x90 + k) << r << "," << j;
            EXPECT_EQ(d[1], 0x50 + k) << r << "," << j;
            EXPECT_EQ(d[2], 0x10 + k) << r << "," << j;
            // 255 stands for opaque at every pixel; any other value means the source's fourth byte
            // must come through, 0x40 + k.
            const int alpha = c.expected_alpha_of_first == 255 ? 255 : 0x40 + k;
            EXPECT_EQ(d[3], alpha) << r << "," << j;
        }
    }
    // Nothing past the packed frame is written.
    EXPECT_EQ(rgba[width * height * 4], 0x77);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CaptureConversion,
                         testing::Values(conversion_case{"three_bytes", 3, false, 3, 255},
                                         conversion_case{"three_bytes_alpha_claimed", 3, true, 0, 255},
                                         conversion_case{"padding_byte", 4, false, 0, 255},
                                         conversion_case{"alpha_byte", 4, true, 0, 0x40},
                                         conversion_case{"alpha_byte_padded_rows", 4, true, 8, 0x40},
                                         conversion_case{"five_bytes_padding", 5, false, 1, 255},
                                         conversion_case{"five_bytes_alpha", 5, true, 0, 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
