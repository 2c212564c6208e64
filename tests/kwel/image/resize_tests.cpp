// Tests of bilinear and nearest-neighbour resizing, including sides of 1.
#include <gtest/gtest.h>

#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::image;

// The colours are linear in x and y, so bilinear interpolation reproduces them exactly and the
// test can compare without a tolerance. Corners map to corners: target x reads source x * 2 / 4,
// so column 1 falls at 0.5 and gives red 50 and blue 45.
TEST(Resize, BilinearKeepsCornersAndCentre) {
    for (uint8_t channels : {3, 4}) {
        image img(3, 3, channels, glm::vec3(0));
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                img.set_pixel(x, y, glm::vec3(x * 100, y * 100, 40 + x * 10 + y));
        // One source alpha differs from 255, so the loop below proves that the resize writes
        // opaque alpha instead of interpolating it.
        if (channels == 4) img.get_pixels()[3] = 7;
        img.resize(5, 5);
        ASSERT_EQ(img.get_width(), 5);
        ASSERT_EQ(img.get_height(), 5);
        EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(0, 0, 40));
        EXPECT_EQ(img.get_pixel(4, 0), glm::vec3(200, 0, 60));
        EXPECT_EQ(img.get_pixel(0, 4), glm::vec3(0, 200, 42));
        EXPECT_EQ(img.get_pixel(4, 4), glm::vec3(200, 200, 62));
        EXPECT_EQ(img.get_pixel(2, 2), glm::vec3(100, 100, 51));
        EXPECT_EQ(img.get_pixel(1, 0), glm::vec3(50, 0, 45));  // halfway: interpolated
        for (size_t i = 3; channels == 4 && i < img.byte_size(); i += 4) {
            ASSERT_EQ(img.get_pixels()[i], 255);
        }
    }
}

TEST(Resize, SidesOfOneDoNotDivideByZero) {
    // Each size serves as source and as target, 16 pairs in all. The picture has one colour, so
    // whatever positions are sampled, the result must be that colour.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 4}, {4, 1}, {3, 3}};
    for (auto [sw, sh] : sizes) {
        for (auto [tw, th] : sizes) {
            image img(static_cast<uint16_t>(sw), static_cast<uint16_t>(sh), 3, glm::vec3(90, 80, 70));
            img.resize(tw, th);
            ASSERT_EQ(img.get_width(), tw);
            ASSERT_EQ(img.get_height(), th);
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                    ASSERT_EQ(img.get_pixel(x, y), glm::vec3(90, 80, 70))
                        << sw << "x" << sh << "->" << tw << "x" << th;
        }
    }
    // A 1-pixel target takes the first source pixel; a 1-pixel-wide source is stretched.
    image row(2, 1, 3, glm::vec3(0));
    row.set_pixel(1, 0, glm::vec3(200, 200, 200));
    // An average of the two pixels would give 100; black shows that only the first one is read.
    row.resize(1, 1);
    EXPECT_EQ(row.get_pixel(0, 0), glm::vec3(0));
}

TEST(Resize, InvalidSizesLeaveTheImage) {
    image img(2, 2, 3, glm::vec3(1, 2, 3));
    // A negative side and one above 65535 are ignored. Cut to 16 bits, 70000 would become 4464.
    img.resize(-1, 5);
    img.resize(70000, 5);
    img.resize_old(70000, 5);
    EXPECT_EQ(img.get_width(), 2);
    // Zero, unlike the sizes above, is accepted and leaves an empty picture.
    img.resize(0, 5);
    EXPECT_EQ(img.get_width(), 0);
}

TEST(ResizeOld, NearestAndKeptAspect) {
    image img(200, 100, 3, glm::vec3(0));
    for (uint32_t x = 0; x < 200; ++x) img.set_pixel(x, 0, glm::vec3(x, 0, 0));
    // A height of 0 asks for the one that keeps the aspect: 100 x 50 / 200 = 25.
    img.resize_old(50, 0);
    EXPECT_EQ(img.get_width(), 50);
    EXPECT_EQ(img.get_height(), 25);
    EXPECT_EQ(img.get_pixel(1, 0), glm::vec3(4, 0, 0));  // source column 1 x 200 / 50

    image four(2, 2, 4, glm::vec3(0));
    // Nearest-neighbour copying carries alpha along, unlike the bilinear resize. Target columns 0
    // and 1 both read source column 0, since 1 x 2 / 4 rounds down to 0, so both get the 9.
    four.get_pixels()[3] = 9;
    four.resize_old(4, 4);
    EXPECT_EQ(four.get_pixels()[3], 9);
    EXPECT_EQ(four.get_pixels()[4 * 1 + 3], 9);
}

}  // namespace
