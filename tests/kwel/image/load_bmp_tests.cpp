// Tests of the BMP reader on hand-built files: row padding, row order, header rules and bounds.
#include <gtest/gtest.h>

#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::image;

// A 24-bit BMP of w x |h| whose pixel (x, row k as stored) is (B, G, R) = (x, k, 200); padding bytes are 0xAB
// so that a reader taking them for pixels shows.
std::string make_bmp(uint32_t w, int32_t h, uint32_t data_offset = 54) {
    const uint32_t pad = (4 - (3 * w) % 4) % 4, rows = static_cast<uint32_t>(std::abs(h));
    std::string s = "BM";
    put32(s, data_offset + (3 * w + pad) * rows);
    put32(s, 0);
    put32(s, data_offset);
    put32(s, 40);
    put32(s, w);
    put32(s, static_cast<uint32_t>(h));
    put16(s, 1);
    put16(s, 24);
    put32(s, 0);
    put32(s, (3 * w + pad) * rows);
    for (int i = 0; i < 4; ++i) put32(s, 0);
    s.resize(data_offset, '\0');
    for (uint32_t k = 0; k < rows; ++k) {
        for (uint32_t x = 0; x < w; ++x)
            s += {static_cast<char>(x), static_cast<char>(k), static_cast<char>(200)};
        s.append(pad, '\xAB');
    }
    return s;
}

TEST(LoadBmp, PaddingAndRowOrder) {
    for (uint32_t w : {1u, 2u, 3u, 4u, 5u}) {
        for (int32_t h : {1, 3, -3}) {
            image img(1, 1, 3, glm::vec3(0));
            ASSERT_TRUE(load_memory(img, make_bmp(w, h))) << w << "x" << h;
            ASSERT_EQ(img.get_width(), w);
            ASSERT_EQ(img.get_height(), static_cast<uint32_t>(std::abs(h)));
            EXPECT_EQ(img.format, kwel::image::ImageFileFormat::bmp);
            EXPECT_EQ(img.channels, 3);
            for (uint32_t y = 0; y < img.get_height(); ++y) {
                // Positive height: stored row k is image row height - 1 - k; negative: row k.
                const uint32_t k = h > 0 ? img.get_height() - 1 - y : y;
                for (uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(img.get_pixel(x, y), glm::vec3(200, k, x))
                        << w << "x" << h << " at " << x << "," << y;
            }
        }
    }
}

TEST(LoadBmp, PixelOffsetIsHonoured) {
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, make_bmp(2, 2, 70)));
    EXPECT_EQ(img.get_pixel(1, 1), glm::vec3(200, 0, 1));
}

TEST(LoadBmp, HeaderRulesRefuse) {
    struct field_case {
        const char* what;
        size_t offset;
        uint32_t value;
        int bytes;
    };
    const field_case cases[] = {
        {"header size", 14, 108, 4},
        {"width 0", 18, 0, 4},
        {"width 65536", 18, 65536, 4},
        {"height 0", 22, 0, 4},
        {"height -65536", 22, 0xFFFF0000u, 4},
        {"planes", 26, 2, 2},
        {"32 bits", 28, 32, 2},
        {"compression", 30, 1, 4},
        {"colours used", 46, 2, 4},
        {"important", 50, 1, 4},
    };
    for (const auto& c : cases) {
        std::string file = make_bmp(2, 2);
        for (int i = 0; i < c.bytes; ++i) file[c.offset + i] = static_cast<char>(c.value >> (8 * i));
        image img(1, 1, 3, glm::vec3(0));
        EXPECT_FALSE(load_memory(img, file)) << c.what;
        EXPECT_EQ(img.get_width(), 0) << c.what;
    }
}

TEST(LoadBmp, LastRowWithoutPaddingIsRead) {
    std::string file = make_bmp(1, 2);
    file.resize(file.size() - 1);
    image img(1, 1, 3, glm::vec3(0));
    EXPECT_TRUE(load_memory(img, file));
    file.resize(file.size() - 1);
    EXPECT_FALSE(load_memory(img, file));
}

}  // namespace
