// Tests of the JPEG, TIFF and OpenEXR readers and of the OpenImageIO reader on files OpenImageIO wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/support/env_override.h"
#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

TEST(LoadLibraryFormats, TiffFromMemory) {
    const fixture eight = make_fixture("oiio", "tiff8.tif");
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, eight.file));
    EXPECT_EQ(img.format, Fmt::tiff);
    EXPECT_EQ(img.channels, 4);
    EXPECT_EQ(img.bit_depth, 8);
    EXPECT_EQ(pixel_bytes(img), eight.expected);

    // 16 bits: B, G, R and an opaque alpha, samples kept whole.
    const fixture sixteen = make_fixture("oiio", "tiff16.tif");
    ASSERT_TRUE(load_memory(img, sixteen.file));
    EXPECT_EQ(img.bit_depth, 16);
    EXPECT_EQ(img.byte_size(), 5u * 3 * 4 * 2);
    EXPECT_EQ(pixel_bytes(img), sixteen.expected);
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(0));  // not 8-bit: no pixel access
}

TEST(LoadLibraryFormats, TiffLeavesNoTemporaryFile) {
    // A private temporary folder for the load: any temporary file the reader made would stay visible there.
    const fixture f = make_fixture("oiio", "tiff8.tif");
    const fs::path folder = temp_dir() / "private_tmp";
    fs::create_directories(folder);
    image img(1, 1, 3, glm::vec3(0));
    bool loaded = false;
    {
        test_support::env_override tmpdir("TMPDIR", folder.string());
        loaded = load_memory(img, f.file);
    }
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(LoadLibraryFormats, OpenExrAsFloatBgra) {
    const fixture f = make_fixture("oiio", "exr.exr");
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, f.file));
    EXPECT_EQ(img.format, Fmt::exr);
    EXPECT_EQ(img.bit_depth, 32);
    EXPECT_EQ(img.channels, 4);
    EXPECT_EQ(pixel_bytes(img), f.expected);

    // Through a file with the format named.
    ASSERT_TRUE(img.load(f.path, Fmt::exr));
    EXPECT_EQ(pixel_bytes(img), f.expected);
}

TEST(LoadLibraryFormats, JpegMatchesOpenImageIOsDecoding) {
    const fixture f = make_fixture("oiio", "jpeg.jpg");
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, f.file));
    EXPECT_EQ(img.format, Fmt::jpeg);
    EXPECT_EQ(img.channels, 3);
    ASSERT_EQ(img.byte_size(), f.expected.size());
    for (size_t i = 0; i < f.expected.size(); ++i)
        EXPECT_NEAR(img.get_pixels()[i], static_cast<unsigned char>(f.expected[i]), 3) << i;
}

// A format read through OpenImageIO alone: written by OpenImageIO, found by its signature in a file without
// an extension, and delivered as OpenImageIO itself reads that file (independently, in Python).
TEST(LoadLibraryFormats, OpenImageIOFormatsAreFoundByTheirSignature) {
    const char* const names[] = {"gif.gif", "bmp.bmp", "webp.webp", "hdr.hdr",
                                 "dpx.dpx", "ppm.ppm", "tga.tga"};
    std::vector<std::string> originals, loaded;
    for (const char* name : names) {
        const fixture f = make_fixture("oiio", name);
        const fs::path bare = temp_dir() / "picture";
        write_bytes(bare, f.file);
        log_capture log;
        image img(bare.string());
        ASSERT_NE(img.get_pixels(), nullptr) << name << "\n" << log.text();
        EXPECT_EQ(img.format, Fmt::oiio) << name;
        ASSERT_EQ(img.get_width(), 5) << name;
        ASSERT_EQ(img.get_height(), 3) << name;
        ASSERT_EQ(img.channels, 4) << name;
        // As 8-bit samples, the way the Python side asks for them.
        std::string rgba(5 * 3 * 4, '\0');
        for (size_t i = 0; i < rgba.size(); ++i) {
            unsigned char sample = img.get_pixels()[i];
            if (img.bit_depth == 32)
                image::copy_pixel(sample, reinterpret_cast<const float*>(img.get_pixels())[i]);
            rgba[i] = static_cast<char>(sample);
        }
        originals.push_back(f.path);
        loaded.push_back(rgba);
    }
    const auto expected = read_back(originals);
    for (size_t i = 0; i < originals.size(); ++i) {
        SCOPED_TRACE(names[i]);
        std::istringstream rows(expected[i]);
        int w = 0, h = 0, c = 0;
        rows >> w >> h >> c;
        ASSERT_EQ(w * h, 15);
        for (int p = 0; p < w * h; ++p) {
            for (int ch = 0; ch < c; ++ch) {
                unsigned value = 0;
                rows >> std::hex >> value;
                EXPECT_EQ(static_cast<unsigned char>(loaded[i][size_t(p) * 4 + ch]), value) << p << " " << ch;
            }
        }
    }
}

// A format that OpenImageIO reads only by opening the path itself is not handed to it.
TEST(LoadLibraryFormats, FormatsOpenImageIOReadsOnlyByPathAreRefused) {
    log_capture log;
    image img(make_fixture("oiio", "sgi.sgi").path);
    EXPECT_EQ(img.get_pixels(), nullptr);
    EXPECT_NE(log.text().find("load_oiio: failed to open"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("not a BMP, DPX, GIF"), std::string::npos) << log.text();
}

TEST(LoadLibraryFormats, OpenImageIOFirstForFiles) {
    // A 16-bit PNG through OpenImageIO: 4 channels of 8 bits, alpha added, the profile name not set.
    image img(make_fixture("oiio", "png16.png").path);
    ASSERT_NE(img.get_pixels(), nullptr);
    EXPECT_EQ(img.format, Fmt::oiio);
    EXPECT_EQ(img.channels, 4);
    EXPECT_EQ(img.bit_depth, 8);
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(255, 1, 128));  // OpenImageIO rounds 16 to 8 bits
    EXPECT_EQ(img.get_pixels()[3], 255);

    // Half floats come as 32-bit floats, R, G, B, A.
    ASSERT_TRUE(img.load(make_fixture("oiio", "exr.exr").path));
    EXPECT_EQ(img.bit_depth, 32);
    float first[4];
    std::memcpy(first, img.get_pixels(), sizeof first);
    EXPECT_FLOAT_EQ(first[0], 7.0f / 64.0f - 1.0f);
    EXPECT_FLOAT_EQ(first[2], (7.0f + 62.0f) / 64.0f - 1.0f);
}

}  // namespace
