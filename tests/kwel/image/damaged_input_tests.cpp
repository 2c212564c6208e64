// Truncated and corrupted files of every format: each reader returns false, never reads outside its input.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::ByteReader;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

// One reader on bytes, the way the load operations call it (their catch included).
bool read_as(Fmt::image_file_format_t format, const std::string& bytes) {
    image img(1, 1, 3, glm::vec3(0));
    ByteReader reader(bytes);
    try {
        switch (format) {
            case Fmt::bmp:
                return img.load_bmp(reader);
            case Fmt::tga:
                return img.load_tga(reader);
            case Fmt::jpeg:
                return img.load_jpeg(reader);
            case Fmt::png:
                return img.load_png(reader);
            case Fmt::tiff:
                return img.load_tiff(reader);
            case Fmt::exr:
                return img.load_exr(reader);
            default:
                // Only yuv reaches this branch from the tests here. A new format without its own
                // case would be read as a YUV frame too.
                return img.load_yuv(reader);
        }
    } catch (const std::exception&) {
        // An exception on damaged input counts as a refusal, just like a false return. One not
        // derived from std::exception still escapes and fails the test.
        return false;
    }
}

// The header takes 54 bytes: the pixel offset is at byte 10, the width at 18 and the height at 22,
// which CorruptedHeadersAreRefused relies on when it patches them. A row is 4 * 3 = 12 bytes,
// already a multiple of four, so the 24 pixel bytes need no row padding.
std::string bmp_4x2() {
    std::string s = "BM";
    put32(s, 54 + 24);
    put32(s, 0);
    put32(s, 54);
    put32(s, 40);
    put32(s, 4);
    put32(s, 2);
    put16(s, 1);
    put16(s, 24);
    for (int i = 0; i < 6; ++i) put32(s, 0);
    for (int i = 0; i < 24; ++i) s += static_cast<char>(i * 9);
    return s;
}

// 4 x 2 TGA without footer: plain (type 2) or run-length coded (type 10: a raw packet, a run, a raw packet).
std::string tga_4x2(bool rle) {
    std::string s = {0, 0, static_cast<char>(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(s, 4);
    put16(s, 2);
    s += '\x18';
    // Appended as a char, because a string literal holding only a zero byte would append nothing.
    // This byte completes the 18-byte header, so the first packet starts at offset 18.
    s += '\x00';
    if (!rle) return s + std::string(24, '\x33');
    // A packet's low seven bits hold its pixel count less one and the top bit marks a run: 0x01 is
    // 2 raw pixels, 0x84 a run of 5, 0x00 one raw pixel, together the 8 of the picture. The run
    // starts at the third pixel and so crosses from the first row into the second.
    return s + '\x01' + std::string(6, '\x44') + '\x84' + "\x55\x56\x57" + '\x00' + "\x61\x62\x63";
}

struct damaged_case {
    const char* name;
    Fmt::image_file_format_t format;
    std::string file;
};

// An entry must load undamaged, and its last byte must be one its reader needs, since
// EveryTruncationIsRefused expects a refusal when just that byte is gone. This is why a TGA here
// carries no footer.
std::vector<damaged_case> valid_files() {
    return {
        {"bmp", Fmt::bmp, bmp_4x2()},
        {"tga", Fmt::tga, tga_4x2(false)},
        {"tga rle", Fmt::tga, tga_4x2(true)},
        {"png", Fmt::png, make_fixture("png", "rgba8.png").file},
        {"png 16", Fmt::png, make_fixture("png", "rgb16.png").file},
        {"png palette", Fmt::png, make_fixture("png", "palette_trns.png").file},
        {"jpeg", Fmt::jpeg, make_fixture("oiio", "jpeg.jpg").file},
        {"tiff", Fmt::tiff, make_fixture("oiio", "tiff8.tif").file},
        {"tiff 16", Fmt::tiff, make_fixture("oiio", "tiff16.tif").file},
        {"exr", Fmt::exr, make_fixture("oiio", "exr.exr").file},
        {"yuv", Fmt::yuv, std::string(kwel::image::yuv_frame_bytes, '\x10')},
    };
}

TEST(DamagedInput, EveryTruncationIsRefused) {
    for (const auto& c : valid_files()) {
        // The whole file has to load first; otherwise refusing its prefixes would prove nothing.
        ASSERT_TRUE(read_as(c.format, c.file)) << c.name;
        // Every prefix of the small files; the YUV frame at a few lengths.
        const size_t step = c.file.size() > 100000 ? c.file.size() / 7 : 1;
        for (size_t n = 0; n < c.file.size(); n += step)
            EXPECT_FALSE(read_as(c.format, c.file.substr(0, n))) << c.name << " cut at " << n;
        // With a step above 1 the loop can miss the shortest possible cut, so it is tried
        // separately.
        EXPECT_FALSE(read_as(c.format, c.file.substr(0, c.file.size() - 1))) << c.name;
    }
}

// Taking the array by reference keeps zero bytes inside a literal: "\x00\x01\x00\x00" has N = 5
// and replaces 4 bytes, without the terminator. Through the std::string overload the same literal
// would end at its first zero and replace nothing.
template <size_t N>
std::string patched(std::string s, size_t at, const char (&bytes)[N]) {
    return s.replace(at, N - 1, bytes, N - 1);
}
// For replacements built at run time. In both overloads the file keeps its length as long as the
// patch ends within it; an offset beyond the end makes replace throw.
std::string patched(std::string s, size_t at, const std::string& bytes) {
    return s.replace(at, bytes.size(), bytes);
}

TEST(DamagedInput, CorruptedHeadersAreRefused) {
    const std::string bmp = bmp_4x2(), tga = tga_4x2(true);
    const std::string png = make_fixture("png", "rgb8.png").file;
    const std::string tiff = make_fixture("oiio", "tiff8.tif").file;
    const std::string exr = make_fixture("oiio", "exr.exr").file;
    const std::string jpeg = make_fixture("oiio", "jpeg.jpg").file;
    // The offsets follow the formats' layouts. In a PNG the width is at 16, the header's CRC at
    // 29, and the next chunk's data at 33 + 4 + 4 = 41. In a TIFF the directory offset is at 4, in
    // an OpenEXR file the header starts at 8 after magic and version, and in a JPEG the first
    // segment follows the two-byte start marker. The TGA packet byte 0x7F asks for 128 raw pixels,
    // 384 bytes, where 14 are left.
    const damaged_case cases[] = {
        {"bmp pixel offset past the end", Fmt::bmp, patched(bmp, 10, "\xF0\xFF\xFF\xFF")},
        {"bmp huge picture", Fmt::bmp, patched(bmp, 18, "\xFF\xFF\x00\x00\xFF\xFF\x00\x00")},
        {"tga huge run-length picture", Fmt::tga, patched(tga, 12, "\xFF\xFF\xFF\xFF")},
        {"tga raw packet past the end", Fmt::tga, patched(tga, 18, "\x7F")},
        {"png header crc", Fmt::png, patched(png, 29, "\x00\x00\x00\x00")},
        {"png huge width", Fmt::png, patched(png, 16, "\x00\x01\x00\x00")},
        {"png bad compressed data", Fmt::png, patched(png, 41, "\xFF\xFF\xFF\xFF")},
        {"tiff directory past the end", Fmt::tiff, patched(tiff, 4, "\xF0\xFF\xFF\x7F")},
        {"tiff garbage", Fmt::tiff, "II*\0" + std::string(60, '\xFF')},
        {"exr broken header", Fmt::exr, patched(exr, 8, std::string(40, '\xFF'))},
        {"jpeg no frame", Fmt::jpeg, std::string("\xFF\xD8\xFF\xD9", 4)},
        {"jpeg broken frame header", Fmt::jpeg, patched(jpeg, 2, std::string(30, '\xFF'))},
        {"one signature byte", Fmt::bmp, "B"},
        {"empty", Fmt::png, ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_as(c.format, c.file)) << c.name;
}

// A JPEG cut short, baseline or progressive, with or without its end marker put back: an error on every
// path (OpenImageIO first, the own reader with the format named, from memory), never a picture whose missing
// rows are grey.
TEST(DamagedInput, CutJpegsAreErrorsOnEveryPath) {
    for (const char* name : {"jpeg_wide.jpg", "jpeg_progressive.jpg"}) {
        const fixture f = make_fixture("oiio", name);
        const std::string end_marker("\xFF\xD9", 2);
        // The cuts below drop the last two bytes as the end marker, so the fixture must not have
        // anything after it.
        ASSERT_EQ(f.file.substr(f.file.size() - 2), end_marker) << name;
        const struct {
            const char* name;
            std::string bytes;
        } cuts[] = {{"whole", f.file},
                    {"half", f.file.substr(0, f.file.size() / 2)},
                    {"half with its end marker", f.file.substr(0, f.file.size() / 2) + end_marker},
                    {"three quarters", f.file.substr(0, f.file.size() * 3 / 4)},
                    {"without its end marker", f.file.substr(0, f.file.size() - 2)}};
        for (const auto& cut : cuts) {
            SCOPED_TRACE(std::string(name) + " " + cut.name);
            const fs::path path = temp_dir() / "cut.jpg";
            write_bytes(path, cut.bytes);
            const bool whole = std::string(cut.name) == "whole";
            image img(1, 1, 3, glm::vec3(0));
            EXPECT_EQ(img.load(path.string()), whole);
            EXPECT_EQ(img.load(path.string(), Fmt::jpeg), whole);
            EXPECT_EQ(load_memory(img, cut.bytes), whole);
            // After a failed load the image must hold no pixels at all, neither the 1 x 1 picture
            // it started with nor rows decoded before the cut.
            EXPECT_EQ(img.get_pixels() != nullptr, whole);
        }
    }
}

// Random byte damage: any result is allowed, reading outside the input is not (the sanitizer run checks).
TEST(DamagedInput, RandomByteDamageStaysInBounds) {
    // The fixed seed gives the same damage on every run, so a failure can be repeated. Adding or
    // reordering entries in valid_files() changes the damage of those after them.
    std::mt19937 random(18);
    for (const auto& c : valid_files()) {
        if (c.format == Fmt::yuv) continue;
        for (int round = 0; round < 60; ++round) {
            std::string file = c.file;
            // One to four bytes change. Positions may repeat and a byte may be given its old
            // value, so a round can leave the file valid; this is one more reason not to check the
            // result.
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) file[random() % file.size()] = static_cast<char>(random());
            read_as(c.format, file);
            image img(1, 1, 3, glm::vec3(0));
            load_memory(img, file);
        }
    }
}

}  // namespace
