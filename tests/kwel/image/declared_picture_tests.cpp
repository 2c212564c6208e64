// The pictures that headers declare, read before OpenImageIO sees a file: formats by their signature on
// files OpenImageIO wrote, sizes of the hostile files, refused headers, and the JPEG frame walk.
#include <gtest/gtest.h>

#include "kwel/image/declared_picture.h"
#include "kwel/image/jpeg_frame.h"
#include "tests/support/hostile_images.h"

namespace {

using namespace image_tests;
using kwel::image::declared_picture;
using kwel::image::read_declared_picture;

// The pointer is good only while the string lives and is not modified, so pass a named string, not
// a temporary that ends before the pointer is used.
const uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(DeclaredPicture, FilesOpenImageIOWroteAreKnownByTheirSignature) {
    const struct {
        const char* fixture;
        const char* format;
        // 5 * 3 = 15 pixels, so 60 means 4 bytes per pixel and 240 means 16.
        uint64_t decoded_bytes;  // of a 5 x 3 picture
    } cases[] = {
        {"gif.gif", "gif", 60},      {"bmp.bmp", "bmp", 60},   {"webp.webp", "webp", 60},
        {"hdr.hdr", "hdr", 240},     {"dpx.dpx", "dpx", 60},   {"ppm.ppm", "pnm", 60},
        {"tga.tga", "targa", 60},    {"jpeg.jpg", "jpeg", 60}, {"tiff8.tif", "tiff", 60},
        {"exr.exr", "openexr", 240}, {"png16.png", "png", 90},  // OpenImageIO keeps the 16-bit rows: 6 bytes
                                                                // per pixel
    };
    for (const auto& c : cases) {
        const std::string file = make_fixture("oiio", c.fixture).file;
        declared_picture picture;
        std::string why;
        // No name to go by: the TGA is known by its 2.0 footer.
        ASSERT_TRUE(read_declared_picture(bytes_of(file), file.size(), "picture", picture, why))
            << c.fixture << ": " << why;
        // The format is a C string, so its text is compared, not its address.
        EXPECT_STREQ(picture.format, c.format);
        EXPECT_EQ(picture.width, 5u) << c.fixture;
        EXPECT_EQ(picture.height, 3u) << c.fixture;
        EXPECT_EQ(picture.decoded_bytes, c.decoded_bytes) << c.fixture;
    }
}

TEST(DeclaredPicture, HostileFilesDeclareWhatTheyClaim) {
    const struct {
        const char* file;
        const char* format;
        // The expected products start from a uint64_t because they pass 32 bits: 65535 * 65535 * 4
        // is 17179344900. In int arithmetic the multiplication would overflow before it was
        // widened.
        uint64_t width, height, decoded_bytes;
    } cases[] = {
        {"huge_gif.gif", "gif", 23000, 23000, uint64_t{23000} * 23000 * 4},
        {"huge_bmp_rle8.bmp", "bmp", 46000, 46000, uint64_t{46000} * 46000 * 4},
        {"huge_bmp_os2.bmp", "bmp", 65535, 65535, uint64_t{65535} * 65535 * 4},
        {"huge_jpeg_progressive.jpg", "jpeg", 30000, 30000, uint64_t{30000} * 30000 * 4},
        {"huge_exr.exr", "openexr", 30000, 30000, uint64_t{30000} * 30000 * 16},
        {"huge_webp_lossless.webp", "webp", 16384, 16384, uint64_t{16384} * 16384 * 4},
        {"huge_webp_extended.webp", "webp", 16384, 16384, uint64_t{16384} * 16384 * 4},
        {"huge_pfm.pfm", "pnm", 30000, 30000, uint64_t{30000} * 30000 * 16},
        {"huge_hdr.hdr", "hdr", 30000, 30000, uint64_t{30000} * 30000 * 16},
        {"huge_tga.tga", "targa", 65535, 65535, uint64_t{65535} * 65535 * 4},
    };
    for (const auto& c : cases) {
        const std::string file = read_bytes(hostile_file(c.file));
        declared_picture picture;
        std::string why;
        // The name has no extension, so the format has to come from the bytes alone.
        ASSERT_TRUE(read_declared_picture(bytes_of(file), file.size(), "picture", picture, why))
            << c.file << why;
        EXPECT_STREQ(picture.format, c.format);
        EXPECT_EQ(picture.width, c.width) << c.file;
        EXPECT_EQ(picture.height, c.height) << c.file;
        EXPECT_EQ(picture.decoded_bytes, c.decoded_bytes) << c.file;
    }
}

// Works on a copy, so calls can be nested to change several bytes and the fixture stays intact.
// The index must lie inside the string, as it is not checked.
std::string with_byte(std::string s, size_t at, char value) {
    s[at] = value;
    return s;
}

TEST(DeclaredPicture, RefusedHeadersSayWhy) {
    const std::string gif = make_fixture("oiio", "gif.gif").file;
    const std::string png = make_fixture("oiio", "png16.png").file;
    const std::string tga = make_fixture("oiio", "tga.tga").file;
    // The 18-byte header and 5 * 3 pixels of 3 bytes, 63 bytes in all. Everything after the pixels
    // is dropped, and with it the footer that identifies the file without a name.
    const std::string tga_without_footer = tga.substr(0, 18 + 5 * 3 * 3);
    // The damage sits at fixed header offsets. GIF bytes 6 and 7 are the screen width, low byte
    // first, so both must be zeroed; a cut at 9 leaves only one byte of the height. PNG byte 12 is
    // the first letter of IHDR, and a cut at 30 ends inside the header's CRC, which runs from 29
    // to 32. The first case shows that a .png name does not make up for a missing signature.
    const struct {
        const char* name;
        std::string file;
        const char* file_name;
        const char* why;
    } cases[] = {
        {"no known signature", "neither a picture nor a signature", "x.png", "not a BMP, DPX, GIF"},
        {"SGI, which OpenImageIO reads only by path", make_fixture("oiio", "sgi.sgi").file, "x.sgi",
         "not a BMP, DPX, GIF"},
        {"TGA without footer or name", tga_without_footer, "picture", "not a BMP, DPX, GIF"},
        {"palette count beyond the bits", read_bytes(hostile_file("bmp_palette_count.bmp")), "x.bmp",
         "BMP palette of 2147483647 colours for 8 bits per pixel"},
        {"user data beyond the file", read_bytes(hostile_file("dpx_user_data.dpx")), "x.dpx",
         "DPX user data of 4294967280 bytes is larger than the file"},
        {"GIF screen without width", with_byte(with_byte(gif, 6, 0), 7, 0), "x.gif",
         "GIF declares no pixels"},
        {"PNG starting with another chunk", with_byte(png, 12, 'i'), "x.png",
         "PNG does not start with its header"},
        {"GIF header cut", gif.substr(0, 9), "x.gif", "GIF header incomplete"},
        {"PNG header cut", png.substr(0, 30), "x.png", "PNG header incomplete"},
        {"JPEG header cut", make_fixture("oiio", "jpeg.jpg").file.substr(0, 100), "x.jpg", "JPEG header"},
        {"OpenEXR header cut", make_fixture("oiio", "exr.exr").file.substr(0, 200), "x.exr",
         "OpenEXR header"},
        {"PNM without a height", "P6\n5\n", "x.ppm", "PNM header without its height"},
        {"Radiance without resolution", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", "x.hdr", "Radiance"},
    };
    for (const auto& c : cases) {
        declared_picture picture;
        std::string why;
        EXPECT_FALSE(read_declared_picture(bytes_of(c.file), c.file.size(), c.file_name, picture, why))
            << c.name;
        // The expected text is only a part of the message, so the wording around it may change
        // without breaking the case.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // A TGA without footer is known by its name, whatever its case.
    declared_picture picture;
    std::string why;
    // The same bytes were refused above under the name "picture", so the extension alone makes the
    // difference here. The path does not need to exist, since the bytes are passed in.
    ASSERT_TRUE(read_declared_picture(bytes_of(tga_without_footer), tga_without_footer.size(), "/a/b.TGA",
                                      picture, why))
        << why;
    EXPECT_STREQ(picture.format, "targa");
}

TEST(JpegFrame, MultiScanFramesKeepEveryCoefficient) {
    using kwel::image::jpeg_frame;
    // Both 64 x 48 with 4:2:0 sampling: luma 8 x 6 blocks, each chroma plane 4 x 3, 64 two-byte coefficients
    // per block while the progressive one's scans come in.
    const struct {
        const char* fixture;
        bool multi_scan;
        uint64_t coefficient_bytes;
    } cases[] = {{"jpeg_wide.jpg", false, 0}, {"jpeg_progressive.jpg", true, (48 + 12 + 12) * 128}};
    for (const auto& c : cases) {
        const std::string file = make_fixture("oiio", c.fixture).file;
        jpeg_frame frame;
        ASSERT_TRUE(kwel::image::read_jpeg_frame(bytes_of(file), file.size(), frame)) << c.fixture;
        EXPECT_EQ(frame.width, 64u);
        EXPECT_EQ(frame.height, 48u);
        EXPECT_EQ(frame.components, 3);
        EXPECT_EQ(frame.multi_scan, c.multi_scan) << c.fixture;
        EXPECT_EQ(kwel::image::jpeg_coefficient_bytes(frame), c.coefficient_bytes) << c.fixture;
    }
    // A baseline frame whose first scan holds one of three components is decoded in several scans too.
    jpeg_frame frame;
    // The frame is filled in by hand, with just the fields the size is computed from, so no
    // fixture of this kind is needed.
    frame.width = 64;
    frame.height = 48;
    frame.components = 3;
    // Equal sampling factors mean no subsampling: the chroma planes have as many blocks as luma.
    for (int i = 0; i < 3; ++i) frame.h_sampling[i] = frame.v_sampling[i] = 1;
    frame.multi_scan = true;
    // Each plane has 64 / 8 = 8 by 48 / 8 = 6 blocks, so three planes take 3 * 48 * 128 = 18432
    // bytes, twice the 4:2:0 figure above.
    EXPECT_EQ(kwel::image::jpeg_coefficient_bytes(frame), 3u * 8 * 6 * 128);
}

TEST(JpegFrame, StreamsWithoutAFrameBeforeTheirFirstScanAreRefused) {
    const std::string file = make_fixture("oiio", "jpeg_progressive.jpg").file;
    // FF DA is the marker that starts a scan. A progressive file has several, and find returns the
    // first, which comes after the frame header.
    const size_t scan = file.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    kwel::image::jpeg_frame frame;
    // The lengths run from 0 to scan + 3. The longest prefixes hold the complete frame header but
    // end inside the scan's marker or its two-byte length, and are still refused: the frame alone
    // does not tell how many components the first scan holds, which decides multi_scan.
    for (size_t n = 0; n < scan + 4; ++n)
        EXPECT_FALSE(kwel::image::read_jpeg_frame(bytes_of(file), n, frame)) << "cut at " << n;
    // A start marker followed directly by the first scan: the tables and the frame header are gone
    // while the scan data is intact, so this refusal comes from the missing frame and not from a
    // cut.
    const std::string no_frame = std::string("\xFF\xD8", 2) + file.substr(scan);
    EXPECT_FALSE(kwel::image::read_jpeg_frame(bytes_of(no_frame), no_frame.size(), frame));
}

}  // namespace
