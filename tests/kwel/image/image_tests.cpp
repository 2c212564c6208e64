// Tests of the image record: construction, pixel access, and the load operations' choice of reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

TEST(ImageRecord, ConstructorsFillCopyAndWrap) {
    // Colours arrive as floats and are stored as bytes: 10.9 is cut to 10 (0x0a) and 300 is held
    // at 255 (0xff). With four channels the fourth byte, which the vec3 cannot supply, is filled
    // with 0xff.
    image filled(2, 1, 4, glm::vec3(10.9f, 20.0f, 300.0f));
    EXPECT_EQ(pixel_bytes(filled), std::string("\x0a\x14\xff\xff\x0a\x14\xff\xff", 8));
    image three(1, 1, 3, glm::vec3(1, 2, 3));
    EXPECT_EQ(pixel_bytes(three), std::string("\x01\x02\x03", 3));

    unsigned char buffer[6] = {1, 2, 3, 4, 5, 6};
    image copied(2, 1, 3, static_cast<const unsigned char*>(buffer));
    // With the final argument true the image uses the caller's array in place and does not own it,
    // so the array has to outlive the image.
    image wrapped(2, 1, 3, buffer, true);
    EXPECT_TRUE(copied.owns_pixels);
    EXPECT_FALSE(wrapped.owns_pixels);
    EXPECT_EQ(wrapped.get_pixels(), buffer);
    // Changing the source after construction separates the two cases: the copy keeps 1, the
    // wrapper sees 99.
    buffer[0] = 99;
    EXPECT_EQ(copied.get_pixel(0, 0), glm::vec3(1, 2, 3));
    EXPECT_EQ(wrapped.get_pixel(0, 0), glm::vec3(99, 2, 3));
}

TEST(ImageRecord, PixelAccessStopsAtTheEdge) {
    image img(3, 2, 4, glm::vec3(0));
    // In a 3 x 2 image (2, 1) is the last pixel, so this write must succeed; 7.8 is cut to 7.
    img.set_pixel(2, 1, glm::vec3(7.8f, 8, 9));
    EXPECT_EQ(img.get_pixel(2, 1), glm::vec3(7, 8, 9));
    EXPECT_EQ(img.get_pixel(3, 1), glm::vec3(0));
    EXPECT_EQ(img.get_pixel(2, 2), glm::vec3(0));
    // All the bytes are compared because a stray write can land inside the buffer: without a check
    // on x, (3, 0) would be index 3, which is pixel (0, 1).
    const std::string before = pixel_bytes(img);
    img.set_pixel(3, 0, glm::vec3(1));
    img.set_pixel(0, 2, glm::vec3(1));
    EXPECT_EQ(pixel_bytes(img), before);
}

TEST(ImageLoad, OneByteBufferReportsTheReadPastTheEnd) {
    log_capture log;
    // The reader's error ends up in the log and does not escape the constructor, so callers must
    // look at the size or the pixels to notice a failure.
    image img(reinterpret_cast<const unsigned char*>("B"), 1, 3);
    EXPECT_EQ(img.get_width(), 0);
    EXPECT_EQ(img.channels, 3);  // a failed load keeps the given channel count
    EXPECT_NE(
        log.text().find("load(memory): error loading image from memory: ByteReader read past end of buffer"),
        std::string::npos)
        << log.text();

    image empty(reinterpret_cast<const unsigned char*>(""), 0, 3);
    EXPECT_EQ(empty.get_pixels(), nullptr);
}

TEST(ImageLoad, UnknownSignatureIsRefusedWithoutMessage) {
    log_capture log;
    // Starting from a real 1 x 1 picture shows that a refused load also discards what the image
    // held before.
    image img(1, 1, 3, glm::vec3(1));
    EXPECT_FALSE(load_memory(img, "GIF89a not an image we read"));
    EXPECT_EQ(img.get_pixels(), nullptr);
    EXPECT_EQ(img.get_width(), 0);
    EXPECT_EQ(log.text(), "");
}

TEST(ImageLoad, FileOpenImageIOCannotReadFallsBackAndFails) {
    const auto path = temp_dir() / "garbage.bin";
    write_bytes(path, "neither a picture nor a signature");
    log_capture log;
    image img(path.string());
    EXPECT_EQ(img.get_pixels(), nullptr);
    EXPECT_NE(log.text().find("load: OpenImageIO failed for " + path.string() + ", trying legacy loaders"),
              std::string::npos);
    EXPECT_NE(log.text().find("load_oiio: failed to open " + path.string()), std::string::npos);
}

TEST(ImageLoad, ExplicitFormatPicksTheReader) {
    std::string bmp = "BM";
    // 54 bytes cover the 14-byte file header and a 40-byte info header, so the input is not simply
    // too short to hold the fields.
    bmp.resize(54, '\0');  // a header the BMP reader refuses: header size 0
    const auto path = temp_dir() / "explicit.bin";
    write_bytes(path, bmp);
    image img(1, 1, 3, glm::vec3(0));
    EXPECT_FALSE(img.load(path.string(), Fmt::bmp));
    EXPECT_FALSE(img.load(path.string(), static_cast<Fmt::image_file_format_t>(7)));
    EXPECT_FALSE(img.load(path.string(), Fmt::yuv));  // too short for a frame

    // The 10 surplus bytes must be ignored: the loaded size below is exactly one frame, and the
    // leading 'A' shows it was taken from the start of the file.
    std::string frame(kwel::image::yuv_frame_bytes + 10, '\x42');
    frame[0] = 'A';
    write_bytes(path, frame);
    ASSERT_TRUE(img.load(path.string(), Fmt::yuv));
    EXPECT_EQ(img.format, Fmt::yuv);
    EXPECT_EQ(img.get_width(), 1920);
    EXPECT_EQ(img.get_height(), 1080);
    EXPECT_EQ(img.byte_size(), kwel::image::yuv_frame_bytes);
    EXPECT_EQ(img.get_pixels()[0], 'A');
    // A YUV frame is not RGB: pixel access, writing and resizing leave it alone.
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(0));
    img.resize(10, 10);
    img.resize_old(10, 10);
    EXPECT_EQ(img.get_width(), 1920);
    // The exception has to come before the output is created, since the next line expects no file
    // at that path.
    EXPECT_THROW(img.save((temp_dir() / "yuv.bmp").string(), Fmt::bmp, false, false), std::invalid_argument);
    EXPECT_FALSE(fs::exists(temp_dir() / "yuv.bmp"));
}

TEST(ImageLoad, FilesOfFourGibibytesAreRefused) {
    // A sparse file: the size is refused before anything is read.
    const auto path = temp_dir() / "huge.bmp";
    { std::ofstream(path) << "BM"; }
    // 2^32 is 4294967296, one byte above the largest size named in the message.
    fs::resize_file(path, uint64_t{1} << 32);
    log_capture log;
    image img(1, 1, 3, glm::vec3(0));
    EXPECT_FALSE(img.load(path.string()));
    // Naming the format takes another path through load, and the size limit must hold there too.
    EXPECT_FALSE(img.load(path.string(), Fmt::bmp));
    EXPECT_NE(log.text().find("larger than 4294967295 bytes"), std::string::npos) << log.text();
    fs::remove(path);
}

TEST(ImageLoad, SpecialFilesAreRefused) {
    image img(1, 1, 3, glm::vec3(0));
    EXPECT_FALSE(img.load(temp_dir().string()));
    const auto fifo = temp_dir() / "fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a regression would show as a hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(img.load(fifo.string()));  // returns at once instead of waiting for a writer
    EXPECT_FALSE(img.load(fifo.string(), Fmt::tga));
}

}  // namespace
