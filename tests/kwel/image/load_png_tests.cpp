// Tests of the PNG reader on files written with numpy and zlib: 8 and 16 bits, transparency, refusals; and
// embedded ICC profiles made by Little CMS and written by libpng.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>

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

// Through OpenImageIO a file's partly transparent pixels keep the colours it stores, as the own reader
// gives them, rather than the library's default of multiplying them by their alpha.
TEST(LoadPng, TransparentPixelsKeepTheirStoredColoursThroughOpenImageIO) {
    for (const char* kind : {"rgba8", "palette_trns"}) {
        const fixture f = make_fixture("png", std::string(kind) + ".png");
        const auto path = temp_dir() / (std::string(kind) + "_straight.png");
        write_bytes(path, f.file);
        image img(1, 1, 3, glm::vec3(0));
        ASSERT_TRUE(img.load(path.string())) << kind;
        EXPECT_EQ(img.format, kwel::image::ImageFileFormat::oiio) << kind;
        EXPECT_EQ(pixel_bytes(img), f.expected) << kind;
    }
}

TEST(LoadPng, SixteenBitScalingEdges) {
    // The first pixel of the 16-bit pattern holds 65535, 256 and 32768: 255, 0 and 127.
    const fixture f = make_fixture("png", "rgb16.png");
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, f.file));
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(255, 0, 127));
}

// A real display profile: Little CMS's sRGB, serialised.
std::vector<uint8_t> srgb_profile() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    cmsCloseProfile(profile);
    return bytes;
}

// The pixels of the profile tests: 3 x 2 RGB, all different.
const std::string profile_pixels("\x01\x02\x03\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0",
                                 18);

void append_to(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// profile_pixels as a PNG written by libpng, with the profile in an iCCP chunk through png_set_iCCP.
std::string png_with_profile(const char* name, const std::vector<uint8_t>& profile) {
    std::string file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the file";
        return {};
    }
    png_set_write_fn(png, &file, append_to, nullptr);
    png_set_IHDR(png, info, 3, 2, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, name, PNG_COMPRESSION_TYPE_BASE, profile.data(),
                 static_cast<png_uint_32>(profile.size()));
    png_write_info(png, info);
    for (int y = 0; y < 2; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(profile_pixels.data() + 9 * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

std::string big_endian32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// `file` with its iCCP chunk replaced by one that carries `name` and `compressed` as they stand.
std::string with_iccp_chunk(const std::string& file, const std::string& name, const std::string& compressed) {
    const size_t type = file.find("iCCP");
    const size_t length = uint32_t(uint8_t(file[type - 4])) << 24 | uint32_t(uint8_t(file[type - 3])) << 16 |
                          uint32_t(uint8_t(file[type - 2])) << 8 | uint32_t(uint8_t(file[type - 1]));
    const std::string body = "iCCP" + name + std::string(2, '\0') + compressed;  // name end, method 0
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    const std::string chunk = big_endian32(uint32_t(body.size() - 4)) + body + big_endian32(uint32_t(crc));
    return file.substr(0, type - 4) + chunk + file.substr(type + 4 + length + 4);
}

std::string deflated(const std::vector<uint8_t>& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, bytes.data(), uLong(bytes.size())), Z_OK);
    out.resize(size);
    return out;
}

TEST(LoadPng, EmbeddedProfileReachesTheRecord) {
    const std::vector<uint8_t> profile = srgb_profile();
    ASSERT_GT(profile.size(), 128u);
    const std::string file = png_with_profile("Little CMS sRGB", profile);
    ASSERT_NE(file.find("iCCP"), std::string::npos) << "libpng refused to embed the profile";

    // From memory, the PNG reader: the chunk's name and the profile bytes.
    image img(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(img, file));
    EXPECT_EQ(img.format, kwel::image::ImageFileFormat::png);
    EXPECT_EQ(pixel_bytes(img), profile_pixels);
    EXPECT_EQ(img.icc_profile_name, "Little CMS sRGB");
    EXPECT_EQ(img.icc_profile, profile);
    cmsHPROFILE reopened = cmsOpenProfileFromMem(img.icc_profile.data(), img.icc_profile.size());
    EXPECT_NE(reopened, nullptr);
    if (reopened) cmsCloseProfile(reopened);

    // From a file, OpenImageIO first: the same bytes under the fixed name.
    const auto path = temp_dir() / "profile.png";
    write_bytes(path, file);
    ASSERT_TRUE(img.load(path.string()));
    EXPECT_EQ(img.format, kwel::image::ImageFileFormat::oiio);
    EXPECT_EQ(img.icc_profile_name, "Embedded ICC Profile");
    EXPECT_EQ(img.icc_profile, profile);

    // The next load clears the profile of the one before.
    ASSERT_TRUE(load_memory(img, make_fixture("png", "rgb8.png").file));
    EXPECT_TRUE(img.icc_profile.empty());
    EXPECT_TRUE(img.icc_profile_name.empty());
}

TEST(LoadPng, DamagedProfileIsDroppedAndThePictureRead) {
    const std::vector<uint8_t> profile = srgb_profile();
    const std::string file = png_with_profile("Little CMS sRGB", profile);
    std::vector<uint8_t> overlong = profile;  // its header claims more bytes than it has
    overlong[0] = 0x7F;
    std::vector<uint8_t> short_header(profile.begin(), profile.begin() + 100);
    struct damaged_profile {
        const char* what;
        std::string chunk_name, compressed;
    };
    const damaged_profile cases[] = {
        {"declared length beyond the data", "p", deflated(overlong)},
        {"cut inside the header", "p", deflated(short_header)},
        {"not deflate data", "p", std::string(64, '\xA5')},
        {"stream ends early", "p", deflated(profile).substr(0, 40)},
        {"name of 80 characters", std::string(80, 'n'), deflated(profile)},
    };
    // The hand-built chunk itself is sound: with the whole profile it is read.
    image control(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(load_memory(control, with_iccp_chunk(file, "p", deflated(profile))));
    EXPECT_EQ(control.icc_profile_name, "p");
    EXPECT_EQ(control.icc_profile, profile);

    for (const auto& c : cases) {
        image img(1, 1, 3, glm::vec3(0));
        ASSERT_TRUE(load_memory(img, with_iccp_chunk(file, c.chunk_name, c.compressed))) << c.what;
        EXPECT_EQ(pixel_bytes(img), profile_pixels) << c.what;
        EXPECT_TRUE(img.icc_profile.empty()) << c.what;
        EXPECT_TRUE(img.icc_profile_name.empty()) << c.what;
    }
}

}  // namespace
