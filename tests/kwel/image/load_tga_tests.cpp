// Tests of the TGA reader on hand-built files: ID field, plain and run-length pixels, alpha, header rules.
#include <gtest/gtest.h>

#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::image;

const std::string footer = std::string(8, '\0') + std::string("TRUEVISION-XFILE.", 17) + '\0';

std::string tga_header(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor,
                       uint8_t id_length = 0) {
    std::string s = {static_cast<char>(id_length), 0, static_cast<char>(type)};
    s.append(9, '\0');
    put16(s, w);
    put16(s, h);
    s += static_cast<char>(depth);
    s += static_cast<char>(descriptor);
    s.append(id_length, 'i');
    return s;
}

std::string bgr(int b, int g, int r) {
    return {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
}

TEST(LoadTga, PlainPixelsBottomRowFirstAfterTheIdField) {
    // 2 x 2, ID length 5: the pixels start at byte 23.
    const std::string file =
        tga_header(2, 2, 2, 24, 0, 5) + bgr(1, 2, 3) + bgr(4, 5, 6) + bgr(7, 8, 9) + bgr(10, 11, 12) + footer;
    ASSERT_EQ(file.find('\x01'), 23u);
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, file));
    EXPECT_EQ(img.format, kwel::image::ImageFileFormat::tga);
    EXPECT_EQ(pixel_bytes(img), std::string("\x09\x08\x07\x0c\x0b\x0a\x03\x02\x01\x06\x05\x04", 12));
}

TEST(LoadTga, AlphaOf32BitFiles) {
    const std::string file = tga_header(2, 1, 1, 32, 8) + bgr(1, 2, 3) + '\x80' + footer;
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, file));
    EXPECT_EQ(img.channels, 4);
    EXPECT_EQ(pixel_bytes(img), std::string("\x03\x02\x01\x80", 4));
}

TEST(LoadTga, RunLengthPacketsAndTheSurplusOfTheLastOne) {
    // 3 x 1: a raw packet of one pixel, then a run of 127 pixels, of which only two are in the picture.
    const std::string file =
        tga_header(10, 3, 1, 24, 0) + '\x00' + bgr(1, 2, 3) + '\xFE' + bgr(9, 8, 7) + footer;
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, file));
    EXPECT_EQ(pixel_bytes(img), std::string("\x03\x02\x01\x07\x08\x09\x07\x08\x09", 9));

    // 200 x 1 of one colour: runs of at most 128 pixels (header 0xFF) cover it in two packets.
    const std::string wide =
        tga_header(10, 200, 1, 24, 0) + '\xFF' + bgr(5, 6, 7) + '\xC7' + bgr(5, 6, 7) + footer;
    ASSERT_TRUE(load_memory(img, wide));
    EXPECT_EQ(img.get_pixel(199, 0), glm::vec3(7, 6, 5));
}

TEST(LoadTga, EmptyPictureLoads) {
    image img(1, 1, 3, glm::vec3(0));
    EXPECT_TRUE(load_memory(img, tga_header(2, 0, 5, 24, 0) + footer));
    EXPECT_EQ(img.get_width(), 0);
    EXPECT_EQ(img.get_pixels(), nullptr);
}

TEST(LoadTga, HeaderRulesRefuse) {
    const std::string pixel = bgr(1, 2, 3) + '\x00';
    const std::string refused[] = {
        tga_header(2, 1, 1, 24, 0x20) + pixel + footer,  // origin at the top
        tga_header(2, 1, 1, 32, 0) + pixel + footer,     // 32 bits without 8 alpha bits
        tga_header(2, 1, 1, 16, 0) + pixel + footer,     // 16 bits
        tga_header(1, 1, 1, 24, 0) + pixel + footer,     // colour-mapped
        tga_header(3, 1, 1, 24, 0) + pixel + footer,     // grey
    };
    for (const auto& file : refused) {
        image img(1, 1, 3, glm::vec3(0));
        EXPECT_FALSE(load_memory(img, file));
    }
    std::string mapped = tga_header(2, 1, 1, 24, 0) + pixel + footer;
    mapped[1] = 1;
    image img(1, 1, 3, glm::vec3(0));
    EXPECT_FALSE(load_memory(img, mapped));
}

TEST(LoadTga, PicturesTheInputCannotHoldFailFast) {
    // Claimed by a few bytes: 65535 x 65535 at 32 bits is above the decode budget; 2000 x 2000 is within it
    // but more than the packets can reach. Both are refused before any memory is reserved.
    const struct {
        uint16_t side;
        const char* reason;
    } cases[] = {{65535, "decodes to 17179344900 bytes"}, {2000, "ByteReader read past end of buffer"}};
    for (const auto& c : cases) {
        const std::string file =
            tga_header(10, c.side, c.side, 32, 8) + '\xFF' + bgr(1, 2, 3) + '\x00' + footer;
        log_capture log;
        image img(1, 1, 3, glm::vec3(0));
        EXPECT_FALSE(load_memory(img, file)) << c.side;
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << log.text();
    }
}

}  // namespace
