// Tests of the writers: exact BMP and TGA bytes, run-length packets, round trips, and OpenImageIO reading
// them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "tests/support/image_fixtures.h"

namespace {

using namespace image_tests;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

// A w x h picture whose pixels all differ and are not black.
std::shared_ptr<image> gradient(uint16_t w, uint16_t h, uint8_t channels) {
    auto img = std::make_shared<image>(w, h, channels, glm::vec3(0));
    // The values stay within 1 to 250 and repeat only after 250 bytes, more than the pictures made
    // here hold. With four channels alpha varies too.
    for (size_t i = 0; i < img->byte_size(); ++i)
        img->get_pixels()[i] = static_cast<unsigned char>(1 + (i * 7) % 250);
    return img;
}

std::shared_ptr<image> flat(uint16_t w, uint16_t h, uint8_t channels, glm::vec3 color) {
    return std::make_shared<image>(w, h, channels, color);
}

// Saves to a fixed path and returns the bytes of the file, or an empty string when no file
// appeared. The old file is removed first; otherwise a save that writes nothing would return the
// bytes of an earlier one, and the error tests below could not tell.
std::string saved(image& img, Fmt::image_file_format_t format, bool bgr = false, bool best = false) {
    const auto path = temp_dir() / "saved.out";
    fs::remove(path);
    img.save(path.string(), format, bgr, best);
    return fs::exists(path) ? read_bytes(path) : std::string();
}

uint32_t le32(const std::string& s, size_t at) {
    // Each char goes through uint8_t first, because a negative char would otherwise spread its
    // sign bits over the higher bytes. Putting the value together by shifts keeps it independent
    // of the host's byte order.
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST(SaveBmp, SizesPaddingAndRowOrder) {
    // Rows are padded to a multiple of 4 bytes after the 54 bytes of headers: width 1 takes 3 + 1
    // bytes (58), width 2 takes 6 + 2 (62), and width 4 takes 12 with no padding (66).
    for (auto [w, size] : {std::pair{1, 58u}, std::pair{2, 62u}, std::pair{4, 66u}}) {
        const std::string file = saved(*flat(static_cast<uint16_t>(w), 1, 3, glm::vec3(1, 2, 3)), Fmt::bmp);
        ASSERT_EQ(file.size(), size) << w;
        // The header holds the file size at offset 2, the start of the pixels at 10 and the size
        // of the pixel data at 34.
        EXPECT_EQ(le32(file, 2), size);
        EXPECT_EQ(le32(file, 10), 54u);
        EXPECT_EQ(le32(file, 34), size - 54);
        EXPECT_EQ(file.substr(54, 3), "\x03\x02\x01");  // B, G, R
    }
    // 1 x 2: the bottom row comes first; with bgr the channels are taken as they are.
    image two(1, 2, 4, glm::vec3(0));
    two.set_pixel(0, 0, glm::vec3(10, 20, 30));
    two.set_pixel(0, 1, glm::vec3(40, 50, 60));
    const std::string file = saved(two, Fmt::bmp);
    // The length 8 is given because the text contains zero bytes, at which a plain literal would
    // end. The picture has four channels but the file three, so each one-pixel row is 3 bytes and
    // one of padding.
    EXPECT_EQ(file.substr(54, 8), std::string("\x3c\x32\x28\x00\x1e\x14\x0a\x00", 8));
    EXPECT_EQ(saved(two, Fmt::bmp, true).substr(54, 3), "\x28\x32\x3c");
}

// The TGA packets after the 18-byte header: (run, pixel count) each.
std::vector<std::pair<bool, int>> tga_packets(const std::string& file, size_t pixels) {
    std::vector<std::pair<bool, int>> packets;
    // Parsing starts behind the header and stops once enough pixels are counted, so the footer is
    // not taken for packets. The check against the file size ends the loop on a short file.
    size_t at = 18, seen = 0;
    while (seen < pixels && at < file.size()) {
        const uint8_t h = static_cast<uint8_t>(file[at]);
        // The low seven bits hold the count minus one and the top bit marks a run: 0x83 is a run
        // of 4, 0x03 is 4 separate pixels.
        const int count = (h & 0x7F) + 1;
        const bool run = h & 0x80;
        packets.emplace_back(run, count);
        // A run stores a single 3-byte pixel whatever its count, a raw packet stores each one. A
        // run of 4 thus advances by 4 bytes, a raw packet of 4 by 13.
        at += 1 + 3 * (run ? 1 : count);
        seen += count;
    }
    return packets;
}

TEST(SaveTga, RunLengthPackets) {
    using packets = std::vector<std::pair<bool, int>>;
    EXPECT_EQ(tga_packets(saved(*flat(4, 1, 3, glm::vec3(9, 8, 7)), Fmt::tga), 4), (packets{{true, 4}}));
    const std::string four = saved(*gradient(4, 1, 3), Fmt::tga);
    EXPECT_EQ(four[18], '\x03');
    EXPECT_EQ(tga_packets(four, 4), (packets{{false, 4}}));

    // Pixel 300 breaks the run, so the first 300 pixels split into 127 + 127 + 46. The format
    // would allow 128 in a packet; the writer stops at 127.
    image long_run(1000, 1, 3, glm::vec3(5, 5, 5));
    long_run.set_pixel(300, 0, glm::vec3(6, 6, 6));
    const auto p = tga_packets(saved(long_run, Fmt::tga), 1000);
    // The check has to end the test here, since the next line takes an iterator three packets in.
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(packets(p.begin(), p.begin() + 3), (packets{{true, 127}, {true, 127}, {true, 46}}));
    for (const auto& [run, count] : p) EXPECT_LE(count, 127);

    // Offsets 300 and 600 are multiples of the width: three runs of 100.
    EXPECT_EQ(tga_packets(saved(*flat(300, 1, 3, glm::vec3(1, 1, 1)), Fmt::tga), 300),
              (packets{{true, 100}, {true, 100}, {true, 100}}));
}

TEST(SaveTga, HeaderAndFooter) {
    const std::string file = saved(*flat(3, 2, 4, glm::vec3(1, 2, 3)), Fmt::tga);
    // 0x0a is the run-length true-colour type, followed further on by width 3, height 2 and 0x18
    // for 24 bits per pixel: the fourth channel is not stored. The zero in the last byte means
    // that the bottom row comes first.
    EXPECT_EQ(file.substr(0, 18),
              std::string("\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x18\x00", 18));
    // The footer is two zero offsets of 4 bytes each and the 18-byte signature, whose closing zero
    // byte counts, 26 bytes in all.
    EXPECT_EQ(file.substr(file.size() - 26), std::string(8, '\0') + std::string("TRUEVISION-XFILE.\0", 18));
}

TEST(SaveRoundTrip, EveryWriterThroughTheReaders) {
    struct round_trip_case {
        const char* name;
        std::shared_ptr<image> picture;
        Fmt::image_file_format_t format;
        bool bgr;
        int tolerance;  // JPEG is lossy
    };
    // Row 4 is the bottom one of five, and bottom-up storage puts it first in the file.
    auto black_first = gradient(7, 5, 3);
    black_first->set_pixel(0, 4, glm::vec3(0));  // the first stored pixel: run mode at once
    black_first->set_pixel(1, 4, glm::vec3(0));
    // The lossless formats use gradients and must return each value exactly. JPEG gets flat
    // colours, which compression changes little, so a tolerance of 3 is enough.
    round_trip_case cases[] = {
        {"bmp", gradient(5, 3, 3), Fmt::bmp, false, 0},
        {"bmp bgr", gradient(6, 2, 3), Fmt::bmp, true, 0},
        {"tga", gradient(9, 4, 3), Fmt::tga, false, 0},
        {"tga black first", black_first, Fmt::tga, false, 0},
        {"tga bgr", gradient(5, 5, 4), Fmt::tga, true, 0},
        {"png rgb", gradient(5, 3, 3), Fmt::png, false, 0},
        {"png rgba", gradient(5, 3, 4), Fmt::png, false, 0},
        {"png bgra", gradient(4, 4, 4), Fmt::png, true, 0},
        {"jpeg", flat(16, 16, 3, glm::vec3(200, 100, 50)), Fmt::jpeg, false, 3},
        {"jpeg bgr", flat(16, 8, 4, glm::vec3(200, 100, 50)), Fmt::jpeg, true, 3},
    };
    for (auto& c : cases) {
        const image& picture = *c.picture;
        // The best setting may change the size of the file but not the pixels, so both runs are
        // held to the same expectation.
        for (bool best : {false, true}) {
            const std::string file = saved(*c.picture, c.format, c.bgr, best);
            image back(1, 1, 3, glm::vec3(0));
            ASSERT_TRUE(load_memory(back, file)) << c.name;
            // The sizes must match before the loops start, because they use the loaded picture's
            // size to index the original.
            ASSERT_EQ(back.get_width(), picture.get_width());
            ASSERT_EQ(back.get_height(), picture.get_height());
            for (uint32_t y = 0; y < back.get_height(); ++y) {
                for (uint32_t x = 0; x < back.get_width(); ++x) {
                    glm::vec3 want = picture.get_pixel(x, y);
                    // With bgr the bytes in memory are taken as blue, green, red, while the reader
                    // returns red first. A gradient pixel stored as 1, 8, 15 therefore comes back
                    // as 15, 8, 1.
                    if (c.bgr) std::swap(want.r, want.b);
                    const glm::vec3 got = back.get_pixel(x, y);
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_NEAR(got[k], want[k], c.tolerance) << c.name << " " << x << "," << y;
                    }
                }
            }
            // The PNG writer keeps the fourth channel. Its first value in a gradient is 22, so a
            // reader or writer that filled in 255 would fail.
            if (c.format == Fmt::png && picture.channels == 4) {
                EXPECT_EQ(back.channels, 4);
                EXPECT_EQ(back.get_pixels()[3], picture.get_pixels()[3]);
            }
        }
    }
}

TEST(SaveRoundTrip, OpenImageIOReadsWhatTheWritersWrite) {
    const auto gradient_picture = gradient(5, 3, 3);
    image& picture = *gradient_picture;
    // Builds the text that the independent reader is expected to print: a line with width, height
    // and channels, then one line per row of two-digit hex values separated by spaces. Any change
    // to that reader's output format has to be made here as well.
    std::ostringstream want;
    want << "5 3 3\n";
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 5; ++x) {
            const glm::vec3 p = picture.get_pixel(x, y);
            for (int k = 0; k < 3; ++k) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", static_cast<int>(p[k]));
                want << (x || k ? " " : "") << hex;
            }
        }
        want << "\n";
    }
    std::vector<std::string> files;
    for (auto [format, ext] :
         {std::pair{Fmt::bmp, ".bmp"}, std::pair{Fmt::tga, ".tga"}, std::pair{Fmt::png, ".png"}}) {
        // The files keep the order in which they were saved, so the result at index i belongs to
        // the file at index i.
        files.push_back((temp_dir() / (std::string("independent") + ext)).string());
        picture.save(files.back(), format, false, false);
    }
    const auto read = read_back(files);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read[i], want.str()) << files[i];
}

TEST(SaveErrors, NothingWrittenOrAnException) {
    const auto kept = gradient(2, 2, 3);
    image& picture = *kept;
    // These format values leave no file behind and throw nothing, unlike the four formats below
    // when their folder is missing.
    for (int format : {4, 5, 6, 15})
        EXPECT_EQ(saved(picture, static_cast<Fmt::image_file_format_t>(format)), "");
    image empty(0, 3, 3, glm::vec3(0));
    EXPECT_EQ(saved(empty, Fmt::png), "");

    const auto missing = temp_dir() / "no such folder" / "x.png";
    for (int format : {0, 1, 2, 3})
        EXPECT_THROW(
            picture.save(missing.string(), static_cast<Fmt::image_file_format_t>(format), false, false),
            kwel::image::FileException);
    EXPECT_STREQ(kwel::image::FileException().what(), "File could not be opened!");

    // A file written over is replaced whole; no temporary file stays beside it.
    const auto target = temp_dir() / "replace" / "x.bmp";
    fs::create_directories(target.parent_path());
    // The old content is longer than the new file, so a writer that only overwrote the start would
    // leave a tail. The new size is 54 plus two rows of 6 bytes, each padded to 8, which is 70.
    write_bytes(target, std::string(1000, 'x'));
    picture.save(target.string(), Fmt::bmp, false, false);
    EXPECT_EQ(read_bytes(target).size(), 54u + 2 * 8);
    // A default-made directory iterator marks the end, so the distance is the number of entries in
    // the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
