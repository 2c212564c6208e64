// Tests of the PNG reader on files written with numpy and zlib: 8 and 16 bits, transparency, refusals.
#include <gtest/gtest.h>

#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::image;

struct png_case {
    const char* kind;
    uint8_t channels;  // 0: the reader must refuse the file
};

TEST(LoadPng, IndependentlyWrittenFiles) {
    const png_case cases[] = {
        {"rgb8", 3},         {"rgba8", 4},
        {"rgb16", 3},        {"rgba16", 4},  // 16 bits: v x 0.0039, alpha made opaque
        {"palette_trns", 4},                 // palette with tRNS: expanded to RGBA
        {"palette", 0},      {"grey", 0},
    };
    for (const auto& c : cases) {
        const fixture f = make_fixture("png", std::string(c.kind) + ".png");
        image img(1, 1, 3, glm::vec3(0));
        if (c.channels == 0) {
            EXPECT_FALSE(load_memory(img, f.file)) << c.kind;
            EXPECT_EQ(img.get_width(), 0) << c.kind;
            continue;
        }
        ASSERT_TRUE(load_memory(img, f.file)) << c.kind;
        EXPECT_EQ(img.format, kwel::image::ImageFileFormat::png);
        EXPECT_EQ(img.get_width(), 5);
        EXPECT_EQ(img.get_height(), 3);
        EXPECT_EQ(img.channels, c.channels) << c.kind;
        EXPECT_EQ(img.bit_depth, 8);
        EXPECT_EQ(pixel_bytes(img), f.expected) << c.kind;
    }
}

TEST(LoadPng, SixteenBitScalingEdges) {
    // The first pixel of the 16-bit pattern holds 65535, 256 and 32768: 255, 0 and 127.
    const fixture f = make_fixture("png", "rgb16.png");
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, f.file));
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(255, 0, 127));
}

}  // namespace
