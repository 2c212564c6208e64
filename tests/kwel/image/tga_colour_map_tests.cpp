// Colour-mapped TGA files (tga_colour_maps.py) read through every path, three times each: sound ones give
// the pixels of the script's own reading of the bytes, hostile ones are refused from their header or
// their indexes, the same way every time.
#include <gtest/gtest.h>

#include "tests/support/tga_colour_maps.h"

namespace {

using namespace image_tests;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

struct read_result {
    bool loaded = false;
    int width = 0, height = 0, channels = 0;
    std::string pixels, log;

    bool operator==(const read_result& o) const {
        return loaded == o.loaded && width == o.width && height == o.height && channels == o.channels &&
               pixels == o.pixels;
    }
};

read_result read_file(const std::string& path) {
    log_capture log;
    image img(1, 1, 3, glm::vec3(0));
    read_result r;
    r.loaded = img.load(path);
    r.width = img.get_width();
    r.height = img.get_height();
    r.channels = img.channels;
    r.pixels = pixel_bytes(img);
    r.log = log.text();
    return r;
}

TEST(TgaColourMap, EveryCaseReadsTheSameOnEveryRun) {
    const struct {
        const char* name;
        int width, height;   // of a picture that reads
        const char* reason;  // null: the picture reads
    } cases[] = {
        {"cmap_plain", 5, 3, nullptr},
        {"cmap_rle", 4, 3, nullptr},
        {"cmap_full", 2, 2, nullptr},
        {"cmap_first_65535", 0, 0,
         "TGA colour map of entries 65535 to 65536 beyond the indexes of 8-bit pixels"},
        {"cmap_index_fe", 0, 0, "TGA pixel index 254 past its colour map of 2 entries"},
        {"cmap_first_past_range", 0, 0,
         "TGA colour map of entries 200 to 299 beyond the indexes of 8-bit pixels"},
        {"cmap_first_not_0", 0, 0, "TGA colour map starting at entry 2, not 0"},
        {"cmap_no_entries", 0, 0, "TGA colour map of no entries"},
        {"cmap_entries_8_bits", 0, 0, "TGA colour map entries of 8 bits"},
        {"cmap_no_map", 0, 0, "colour-mapped TGA without a colour map"},
        {"cmap_pixels_of_12_bits", 0, 0, "colour-mapped TGA of 12-bit pixels"},
        {"cmap_past_end", 0, 0, "TGA colour map of 40000 entries runs past the end of the file"},
        {"cmap_index_past_map", 0, 0, "TGA pixel index 2 past its colour map of 2 entries"},
        {"cmap_rle_index_past_map", 0, 0, "TGA pixel index 254 past its colour map of 2 entries"},
        {"cmap_rle_run_past_map", 0, 0, "TGA pixel index 254 past its colour map of 2 entries"},
        // A sound map whose pixels the file does not hold: the decoder reaches the end of the file.
        {"cmap_cut_short", 0, 0, "load_oiio: failed to read image data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = colour_map_file(std::string(c.name) + ".tga");
        const read_result first = read_file(path);
        if (c.reason) {
            EXPECT_FALSE(first.loaded);
            EXPECT_EQ(first.pixels, "");
            EXPECT_EQ(first.width, 0);
            EXPECT_NE(first.log.find(c.reason), std::string::npos) << first.log;
        } else {
            ASSERT_TRUE(first.loaded) << first.log;
            EXPECT_EQ(first.width, c.width);
            EXPECT_EQ(first.height, c.height);
            EXPECT_EQ(first.channels, 4);
            EXPECT_EQ(first.pixels, read_bytes(colour_map_file(std::string(c.name) + ".expected")));
        }
        for (int run = 0; run < 2; ++run) EXPECT_TRUE(read_file(path) == first) << "run " << run + 2;

        // The own TGA reader reads no colour maps, from memory or by name.
        const std::string bytes = read_bytes(path);
        for (int run = 0; run < 3; ++run) {
            image img(1, 1, 3, glm::vec3(0));
            EXPECT_FALSE(load_memory(img, bytes));
            EXPECT_FALSE(img.load(path, Fmt::tga));
            EXPECT_EQ(img.get_pixels(), nullptr);
        }
    }
}

}  // namespace
