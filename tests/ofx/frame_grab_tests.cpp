// The frame grab's conversion to packed RGBA8: value rules per depth, row strides (padded, negative) and the
// refusal of sizes and layouts that are no picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ofx/frame_grab.h"

namespace {

// A two-row image of `T` elements, rows `stride` bytes apart with 0xA5 padding, bottom row first.
template <class T>
std::vector<std::uint8_t> image(const std::vector<std::vector<T>>& rows, std::size_t stride) {
    // The 0xA5 fill makes a stride mistake visible: a grab that reads padding as pixels puts 165
    // into the output. The stride must be at least as long as a row, or the copy of the last row
    // runs past the buffer.
    std::vector<std::uint8_t> bytes(stride * rows.size(), 0xA5);
    for (std::size_t y = 0; y < rows.size(); ++y)
        std::memcpy(bytes.data() + y * stride, rows[y].data(), rows[y].size() * sizeof(T));
    return bytes;
}

TEST(FrameGrab, FloatValuesClampAndRoundHalvesUp) {
    // Scaled by 255, 0.5 gives 127.5 and rounds up to 128, 0.25 gives 63.75 and so 64, 0.75 gives
    // 191.25 and so 191. Values below 0 or above 1 end at 0 or 255, and NaN must become 0.
    const std::vector<std::vector<float>> rows{{-0.2f, 1.5f, 0.5f, 1.0f, 0.0f, 0.25f, 0.75f, 2.0f},
                                               {0.001f, 0.999f, 0.7f / 255.0f, std::nanf(""), 1, 1, 1, 1}};
    // Each row has 32 bytes of floats and 20 of padding, so the second row starts at byte 52.
    const auto bytes = image(rows, 8 * 4 + 20);
    std::string why;
    const auto out = qel::grab_rgba8(bytes.data(), 8 * 4 + 20, 2, 2, 4, qel::grab_depth::f32, why);
    ASSERT_TRUE(out) << why;
    EXPECT_EQ(*out, (std::vector<std::uint8_t>{0, 255, 128, 255, 0, 64, 191, 255, 0, 255, 1, 0, 255, 255, 255,
                                               255}));
}

TEST(FrameGrab, SixteenBitScalesByRounding) {
    // 65535 is 257 * 255, so the scaling amounts to v / 257 rounded: 32767 gives 127.498 and so
    // 127, 1000 gives 3.89 and so 4.
    const std::vector<std::vector<std::uint16_t>> rows{{0, 65535, 32768, 128, 129, 385, 32767, 1000}};
    const auto bytes = image(rows, 16 + 6);
    std::string why;
    const auto out = qel::grab_rgba8(bytes.data(), 16 + 6, 2, 1, 4, qel::grab_depth::u16, why);
    ASSERT_TRUE(out) << why;
    // round(v * 255 / 65535): 32768 -> 127.5019 -> 128, 128 -> 0.498 -> 0, 129 -> 0.502 -> 1, 385 -> 1.498
    // -> 1.
    EXPECT_EQ(*out, (std::vector<std::uint8_t>{0, 255, 128, 0, 1, 1, 127, 4}));
}

TEST(FrameGrab, BytesCopyRowByRowAndNegativeStridesWalkDownwards) {
    const std::vector<std::vector<std::uint8_t>> rows{{1, 2, 3, 4}, {5, 6, 7, 8}};
    // Four pixel bytes and three of padding per row, so the second row starts at byte 7.
    const auto bytes = image(rows, 7);
    std::string why;
    const auto forward = qel::grab_rgba8(bytes.data(), 7, 1, 2, 4, qel::grab_depth::u8, why);
    ASSERT_TRUE(forward) << why;
    EXPECT_EQ(*forward, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // A host whose first row is stored last: the first row's address and a negative stride.
    const auto backward = qel::grab_rgba8(bytes.data() + 7, -7, 1, 2, 4, qel::grab_depth::u8, why);
    ASSERT_TRUE(backward) << why;
    EXPECT_EQ(*backward, (std::vector<std::uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
    // RGB pixels get an opaque alpha.
    const std::vector<std::vector<std::uint8_t>> rgb{{9, 8, 7, 6, 5, 4}};
    // Two pixels of three bytes fill the stride of 6 exactly; the output still has four bytes per
    // pixel.
    const auto three = image(rgb, 6);
    const auto opaque = qel::grab_rgba8(three.data(), 6, 2, 1, 3, qel::grab_depth::u8, why);
    ASSERT_TRUE(opaque) << why;
    EXPECT_EQ(*opaque, (std::vector<std::uint8_t>{9, 8, 7, 255, 6, 5, 4, 255}));
}

TEST(FrameGrab, RefusesWhatIsNoPicture) {
    std::vector<std::uint8_t> bytes(64, 0);
    // A row of 4 RGBA bytes pixels needs 16 bytes, so strides of 15 and -15 are both too short. In
    // the last case the stride of 131072 fits 32768 pixels exactly, which leaves the total of 4
    // GiB as the reason to refuse. The buffer has only 64 bytes, so the refusal has to come before
    // any pixel is read.
    struct {
        const void* data;
        std::int64_t row_bytes;
        int width, height, components;
    } const cases[] = {
        {nullptr, 16, 4, 1, 4},       {bytes.data(), 16, 0, 1, 4},
        {bytes.data(), 16, 4, 0, 4},  {bytes.data(), 16, -4, 1, 4},
        {bytes.data(), 16, 4, -1, 4}, {bytes.data(), 16, 40000, 1, 4},
        {bytes.data(), 16, 4, 1, 2},  {bytes.data(), 15, 4, 1, 4},
        {bytes.data(), -15, 4, 1, 4}, {bytes.data(), 1 << 17, 32768, 32768, 4},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(
            qel::grab_rgba8(c.data, c.row_bytes, c.width, c.height, c.components, qel::grab_depth::u8, why))
            << c.width << " x " << c.height << " stride " << c.row_bytes;
        // A refusal must also give its reason; the text starts empty for each case, so none
        // carries over.
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
