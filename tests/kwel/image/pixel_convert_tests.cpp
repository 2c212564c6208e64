// Tests of the pixel conversion: channel counts, row and channel reversal, slices and the sample rule.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

#include "kwel/image/image.h"

namespace {

using kwel::image::image;
using bytes = std::vector<unsigned char>;
// Both pointers name the instantiation that has bytes on each side. They are called without an
// object, so the functions behind them must stay static.
constexpr auto convert8 = &image::convert<unsigned char, unsigned char>;
constexpr auto slice8 = &image::convert_image_parallel<unsigned char, unsigned char>;

// Runs a whole conversion and returns the destination. The buffer has exactly w x h x dc bytes and
// starts as 0xEE, so a byte the conversion skips shows up as 0xEE in the comparison instead of
// passing as a zero. Callers must pass at least w x h x sc source bytes.
bytes convert(uint32_t w, uint32_t h, const bytes& src, uint8_t sc, uint8_t dc, bool flip, bool reverse) {
    bytes dst(size_t{w} * h * dc, 0xEE);
    EXPECT_TRUE(convert8(w, h, src.data(), sc, dst.data(), dc, flip, reverse));
    return dst;
}

struct pixel_case {
    uint8_t src_channels, dst_channels;
    bool reverse;
    bytes src, expected;
};

TEST(PixelConvert, OnePixelPerChannelRule) {
    // Reversal runs over the source channels, not the destination's: 4 to 3 reversed reads 40, 30,
    // 20 and drops the 10. Widening appends 255 after any reversal, so the added channel stays
    // last.
    const pixel_case cases[] = {
        {3, 3, true, {10, 20, 30}, {30, 20, 10}},         {3, 3, false, {10, 20, 30}, {10, 20, 30}},
        {4, 3, false, {10, 20, 30, 40}, {10, 20, 30}},    {4, 3, true, {10, 20, 30, 40}, {40, 30, 20}},
        {4, 4, true, {10, 20, 30, 40}, {40, 30, 20, 10}}, {4, 4, false, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {3, 4, false, {10, 20, 30}, {10, 20, 30, 255}},   {3, 4, true, {10, 20, 30}, {30, 20, 10, 255}},
    };
    for (const auto& c : cases) {
        // A picture of one row is its own vertical mirror, so both flip values must give the same
        // bytes.
        for (bool flip : {false, true}) {
            EXPECT_EQ(convert(1, 1, c.src, c.src_channels, c.dst_channels, flip, c.reverse), c.expected)
                << int(c.src_channels) << "->" << int(c.dst_channels) << " reverse " << c.reverse;
        }
    }
}

// The preset editor's case on a frame large enough for all eight slices to be busy, with odd sizes.
TEST(PixelConvert, FlipReversesRowsByteForByte) {
    // 37 x 23 is 851 pixels, which eight slices cannot share evenly: 8 x 106 leaves 3 over. A
    // slice therefore begins or ends inside a row, where a wrong row calculation would show.
    const uint32_t w = 37, h = 23;
    bytes src(size_t{w} * h * 4);
    // The values wrap at 256. A row is 148 bytes, so each of the 23 rows still starts at a
    // different value and swapped rows cannot compare equal.
    std::iota(src.begin(), src.end(), 0);
    const bytes dst = convert(w, h, src, 4, 4, true, false);
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_TRUE(std::equal(dst.begin() + y * w * 4, dst.begin() + (y + 1) * w * 4,
                               src.begin() + (h - 1 - y) * w * 4))
            << "row " << y;
    EXPECT_EQ(convert(w, h, src, 4, 4, false, false), src);
}

TEST(PixelConvert, WideningWithFlagsHonoursThem) {
    // 2 x 2 RGB: the plain widening and the flagged forms agree with the per-pixel rule.
    const bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(convert(2, 2, src, 3, 4, false, false),
              (bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
    // Flipping moves whole rows: the second row, starting at 7, comes first, while the channel
    // order inside each pixel stays.
    EXPECT_EQ(convert(2, 2, src, 3, 4, true, false),
              (bytes{7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_EQ(convert(2, 2, src, 3, 4, false, true),
              (bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
}

TEST(PixelConvert, SlicesCoverEachPixelOnce) {
    // Five pixels: three slices are empty; each pixel is written once and nothing past the end.
    const bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Four guard bytes follow the 15 that the picture needs, so a write past the end changes a
    // 0xEE.
    bytes dst(15 + 4, 0xEE);
    ASSERT_TRUE(convert8(5, 1, src.data(), 3, dst.data(), 3, false, false));
    EXPECT_EQ(bytes(dst.begin(), dst.begin() + 15), src);
    EXPECT_EQ(bytes(dst.begin() + 15, dst.end()), bytes(4, 0xEE));

    // A slice alone writes only its range.
    bytes part(15, 0);
    // With 1 and 3 only pixels 1 and 2 are written, which are bytes 3 to 8. The zeros on both
    // sides show that neighbouring ranges are left alone.
    slice8(5, 1, src.data(), 3, part.data(), 3, 1, 3, false, false);
    EXPECT_EQ(part, (bytes{0, 0, 0, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0}));
    // With 3 and 3 pixel 3 stays untouched; byte 9 is its first.
    slice8(5, 1, src.data(), 3, part.data(), 3, 3, 3, false, false);
    EXPECT_EQ(part[9], 0);
}

TEST(PixelConvert, EmptyPicturesWriteNothing) {
    bytes dst(8, 0xEE);
    const bytes src(8, 1);
    // Either side may be zero, or both. An empty picture counts as success, so the result is true
    // and only the untouched 0xEE bytes show that nothing was written.
    for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
        EXPECT_TRUE(convert8(w, h, src.data(), 4, dst.data(), 4, true, true));
        EXPECT_TRUE(convert8(w, h, src.data(), 3, dst.data(), 4, false, false));
    }
    EXPECT_EQ(dst, bytes(8, 0xEE));
}

TEST(PixelConvert, OtherChannelCountsAreRefused) {
    const bytes src(16, 1);
    bytes dst(16, 0xEE);
    // One source channel and two destination channels are each refused, and the refusal comes
    // before any byte is written.
    EXPECT_FALSE(convert8(2, 2, src.data(), 1, dst.data(), 4, false, false));
    EXPECT_FALSE(convert8(2, 2, src.data(), 4, dst.data(), 2, false, false));
    EXPECT_EQ(dst, bytes(16, 0xEE));
}

TEST(PixelConvert, SampleRule) {
    unsigned char b = 0;
    // Values are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and becomes 128, 0.25
    // gives 63.75 and becomes 64. Truncation would give 127 and 63.
    const std::pair<float, unsigned char> to_byte[] = {{-0.5f, 0}, {0.5f, 128}, {1.5f, 255},
                                                       {0.0f, 0},  {1.0f, 255}, {0.25f, 64}};
    for (auto [in, out] : to_byte) {
        image::copy_pixel<unsigned char, float>(b, in);
        EXPECT_EQ(b, out) << in;
    }
    // The loop left 64 in b, so the 0 expected here must have been written by the NaN conversion.
    image::copy_pixel<unsigned char, float>(b, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(b, 0);
    float f = 0;
    image::copy_pixel<float, unsigned char>(f, 255);
    EXPECT_EQ(f, 1.0f);
    // Between floats the value is copied as it is, with no clamping, so negative samples survive.
    image::copy_pixel<float, float>(f, -3.25f);
    EXPECT_EQ(f, -3.25f);
    image::copy_pixel<unsigned char, unsigned char>(b, 77);
    EXPECT_EQ(b, 77);
}

}  // namespace
