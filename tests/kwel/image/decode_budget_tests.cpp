// The decode budget: its figures, bombs of PNG, TGA and TIFF (written by hostile_images.py) refused by every
// path from their headers, and a flat picture within the budget still read.
#include <gtest/gtest.h>

#include <chrono>

#include "kwel/image/decode_budget.h"
#include "tests/support/hostile_images.h"
#include "tests/support/resident_memory.h"

namespace {

using namespace image_tests;
using kwel::image::decode_budget;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(DecodeBudget, SixtyFourTimesTheFileBetweenTheFloorAndTheFrameLimit) {
    const struct {
        uint64_t encoded;
        uint64_t budget;
    } cases[] = {{0, 64 * MiB},           {1 * MiB, 64 * MiB},    {2 * MiB, 128 * MiB},
                 {10 * MiB, 640 * MiB},   {16 * MiB, 1024 * MiB}, {4096 * MiB, 1024 * MiB},
                 {UINT64_MAX, 1024 * MiB}};
    for (const auto& c : cases) EXPECT_EQ(decode_budget(c.encoded), c.budget) << c.encoded;
}

// Each bomb through the three load operations: refused with the budget's reason, within a second, and
// without the process's peak resident memory growing toward the picture's size.
TEST(DecodeBudget, BombsAreRefusedFromTheirHeadersByEveryPath) {
    image warm(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(warm.load(hostile_file("tiff_small.tif")));  // OpenImageIO's module is loaded from here on
    const struct {
        const char* name;
        Fmt::image_file_format_t format;
    } bombs[] = {{"png_bomb.png", Fmt::png}, {"tga_bomb.tga", Fmt::tga}, {"tiff_bomb.tif", Fmt::tiff}};
    for (const auto& bomb : bombs) {
        const std::string path = hostile_file(bomb.name);
        const std::string bytes = read_bytes(path);
        const struct {
            const char* name;
            std::function<bool(image&)> load;
        } paths[] = {{"file", [&](image& img) { return img.load(path); }},
                     {"explicit format", [&](image& img) { return img.load(path, bomb.format); }},
                     {"memory", [&](image& img) { return load_memory(img, bytes); }}};
        for (const auto& p : paths) {
            SCOPED_TRACE(std::string(bomb.name) + " by " + p.name);
            log_capture log;
            image img(1, 1, 3, glm::vec3(0));
            ASSERT_TRUE(test_support::reset_peak_resident());
            const long long before = test_support::resident_kib();
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(p.load(img));
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, std::chrono::seconds(1));
            if (test_support::k_resident_memory_measurable) {
                EXPECT_LT(test_support::peak_resident_kib() - before, 64 * 1024)
                    << "KiB above the resident size";
            }
            EXPECT_NE(log.text().find("picture decodes to"), std::string::npos) << log.text();
            EXPECT_EQ(img.get_pixels(), nullptr);
        }
    }
}

TEST(DecodeBudget, AFlatPictureWithinTheFloorIsRead) {
    const std::string path = hostile_file("png_flat.png");
    for (const bool through_oiio : {true, false}) {
        image img(1, 1, 3, glm::vec3(0));
        ASSERT_TRUE(through_oiio ? img.load(path) : img.load(path, Fmt::png)) << through_oiio;
        ASSERT_EQ(img.get_width(), 4096);
        ASSERT_EQ(img.get_height(), 2048);
        ASSERT_EQ(img.channels, 4);
        const unsigned char* last = img.get_pixels() + img.byte_size() - 4;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(last), 4), "\x20\x40\x60\xff");
    }
}

}  // namespace
