// TIFFs whose strip or tile lies past the end of the file (written by hostile_images.py) are refused by every
// path; the whole file of the same picture is read.
#include <gtest/gtest.h>

#include "tests/support/hostile_images.h"

namespace {

using namespace image_tests;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

TEST(TiffMemory, ATruncatedStripOrTileIsAnErrorOnEveryPath) {
    for (const char* name : {"tiff_truncated.tif", "tiff_tile_truncated.tif"}) {
        const std::string path = hostile_file(name);
        // The ways are loading by path alone, loading with the TIFF format named, and loading from
        // memory. Each pass has its own log capture, so a message logged by an earlier way cannot
        // satisfy the check.
        for (const int way : {0, 1, 2}) {
            SCOPED_TRACE(std::string(name) + " way " + std::to_string(way));
            log_capture log;
            image img(1, 1, 3, glm::vec3(0));
            const bool loaded = way == 0   ? img.load(path)
                                : way == 1 ? img.load(path, Fmt::tiff)
                                           : load_memory(img, read_bytes(path));
            EXPECT_FALSE(loaded);
            EXPECT_NE(log.text().find("lies outside the file"), std::string::npos) << log.text();
        }
    }
}

TEST(TiffMemory, TheWholeFileIsReadOnEveryPath) {
    std::string expected;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The formula must match the script that writes the file. Sums wrap at 256: pixel (7,
            // 7) has 259 + 77 + 10 = 346 in its last colour channel, stored as 90.
            for (int c = 0; c < 3; ++c) expected += static_cast<char>((x * 37 + y * 11 + c * 5) % 256);
            // The pixels are expected with a fourth channel, opaque throughout, after the three
            // colour values.
            expected += '\xff';
        }
    const std::string path = hostile_file("tiff_small.tif");
    for (const bool through_oiio : {true, false}) {
        image img(1, 1, 3, glm::vec3(0));
        ASSERT_TRUE(through_oiio ? img.load(path) : img.load(path, Fmt::tiff)) << through_oiio;
        EXPECT_EQ(pixel_bytes(img), expected) << through_oiio;
    }
}

}  // namespace
