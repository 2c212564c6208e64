// Frame header: defaults and layout against an independent Python packing, copy rule, payload sizes, limits.
#include "kwel/network/image_header.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kn = kwel::network;
using test_support::py_script;
using test_support::python;

namespace {

// Writes two lowercase digits per byte, high half first, so 0x5A becomes "5a". The script's output
// is compared with this text, so both must keep the same format.
std::string to_hex(const void* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<const unsigned char*>(data)[i];
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Runs the script with one name=value argument per field; fields left out keep the script's
// defaults. A failed run is recorded with its output but does not stop the test, so the caller's
// comparison then fails too.
std::string python_header(const std::vector<std::string>& fields) {
    std::vector<std::string> argv{python(), py_script("frame_header.py")};
    argv.insert(argv.end(), fields.begin(), fields.end());
    std::string output;
    EXPECT_EQ(test_support::run_to_end(argv, output), 0) << output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// One header described twice: fill sets it through the C++ struct, python_fields names the same
// values for the script. The two must be changed together, and neither may be derived from the
// other, or the comparison would no longer be independent.
struct header_sample {
    const char* name;
    std::function<void(kn::image_header&)> fill;
    std::vector<std::string> python_fields;
};

// Samples as a sender fills them; the Python side builds the same values from the field table.
const std::vector<header_sample>& samples() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good.
    static const std::vector<header_sample> list = {
        {"default", [](kn::image_header&) {}, {}},
        {"video frame",
         [](kn::image_header& h) {
             h.width = 1920;
             h.height = 1080;
             h.bytes_per_pixel = 4;
             h.timecode = {10, 20, 30, 40};
             // The Python side has the plain number: flip_y and do_not_sync are bits 1 and 2,
             // hence flags=3.
             h.flags = kn::frame_flags::flip_y | kn::frame_flags::do_not_sync;
             h.pixel_format = kn::pixel_format::BGR8U;
             h.source_pixel_format = kn::pixel_format::V210;
             h.signal = kn::signal_info::rec2020_video;
             h.eotf = kn::signal_eotf::Hlg;
             h.primaries = kn::primaries::p3_d65;
             h.fps = kn::fps::fps_59_94;
             h.frame_time = 1234.5;
             // Negative values show that both sides treat these fields as signed.
             h.receive_time = -77;
             h.reserved_28 = -5;
         },
         {"width=1920", "height=1080", "bytes_per_pixel=4", "tc_hours=10", "tc_minutes=20", "tc_seconds=30",
          "tc_frame=40", "flags=3", "pixel_format=2", "source_pixel_format=5", "color_space=2", "range=1",
          "eotf=8", "primaries=6", "fps=7", "frame_time=1234.5", "receive_time=-77", "reserved_28=-5"}},
        {"audio and metadata",
         [](kn::image_header& h) {
             h.buf_size = 19200;
             h.frames = 1600;
             h.freq = 48000;
             h.depth = 32;
             h.channels = 2;
             // Eight different bytes make a wrong byte order or a shifted offset visible in the
             // hex text. Element 1 of this array is reserved_144b for the script.
             h.reserved_144[1] = 0x0102030405060708;
             h.reserved_160[0] = 42;
             h.metadata_count = 2;
             // Only entry 1 is filled, although the count is 2. Its bytes land in the right place
             // only if both sides agree on the size of a whole entry, and entry 0 must still show
             // its defaults.
             h.metadata[1].reserved_a = 0xAA;
             h.metadata[1].reserved_c = 0xBBCC;
             h.metadata[1].reserved_d = 0xDD;
             h.metadata[1].size = 3;
             h.metadata[1].data[0] = 1;
             h.metadata[1].data[1] = 2;
             h.metadata[1].data[2] = 3;
             h.reserved_1233 = 9;
             // Index 51 comes after 51 zero bytes, which is why the Python field has 102 zero
             // digits before "ee".
             h.reserved_1240[51] = 0xEE;
         },
         {"buf_size=19200", "frames=1600", "freq=48000", "depth=32", "channels=2",
          "reserved_144b=0x0102030405060708", "reserved_160a=42", "metadata_count=2", "m1.reserved_a=0xAA",
          "m1.reserved_c=0xBBCC", "m1.reserved_d=0xDD", "m1.size=3", "m1.data=010203", "reserved_1233=9",
          "reserved_1240=" + std::string(102, '0') + "ee"}},
    };
    return list;
}

TEST(ImageHeader, MatchesIndependentPackingByteForByte) {
    for (const auto& sample : samples()) {
        kn::image_header header;
        sample.fill(header);
        // The comparison covers sizeof(header) bytes, so a changed struct size, or a padding byte
        // that is not in the script's packing, fails as well.
        EXPECT_EQ(to_hex(&header, sizeof(header)), python_header(sample.python_fields)) << sample.name;
    }
}

TEST(ImageHeader, DefaultsAtTheirOffsets) {
    const kn::image_header h;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&h);
    // The name has 14 characters, and the remaining two of the 16 bytes must be zero.
    EXPECT_EQ(std::memcmp(bytes, "ImageHeader035\0\0", 16), 0);
    // Read from fixed offsets instead of through the members, so moving a field fails here even
    // when its default stays the same.
    int32_t format = 0, source = 0, space = 0, prim = 0;
    std::memcpy(&format, bytes + 40, 4);
    std::memcpy(&source, bytes + 44, 4);
    std::memcpy(&space, bytes + 48, 4);
    std::memcpy(&prim, bytes + 60, 4);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(space, 1);
    EXPECT_EQ(prim, 1);
    double frame_time = 0;
    std::memcpy(&frame_time, bytes + 80, 8);
    // DBL_MIN is the smallest positive normal double, not the most negative one; an unset frame
    // time is therefore tiny but greater than zero.
    EXPECT_EQ(frame_time, DBL_MIN);
    int64_t r144 = 0, r160 = 0;
    std::memcpy(&r144, bytes + 144, 8);
    std::memcpy(&r160, bytes + 160, 8);
    EXPECT_EQ(r144, INT64_MIN);
    EXPECT_EQ(r160, INT64_MIN);
    EXPECT_TRUE(h.is_valid_id());
}

// The compared bytes are indexes 0 to 14: the 14 characters and the zero that ends them. Index 15
// is free to differ, but a character at index 14 makes the name longer and is refused, as is
// "ImageHeader036".
TEST(ImageHeader, IdComparesFifteenBytes) {
    kn::image_header h;
    h.magic[15] = 'x';
    EXPECT_TRUE(h.is_valid_id());
    h.magic[14] = 'x';
    EXPECT_FALSE(h.is_valid_id());
    kn::image_header other;
    other.magic[13] = '6';
    EXPECT_FALSE(other.is_valid_id());
}

TEST(ImageHeader, CopyClampsMetadataAndSkipsReserved68) {
    kn::image_header source;
    source.width = 640;
    source.flags = kn::frame_flags::watchdog;
    source.buf_size = 10;
    source.reserved_1240[0] = 7;
    // Both numbers exceed what a header can hold: the count 9 is cut to 4 entries and each size
    // 300 to 256 bytes. Without the limits a copy of a received header would run past its arrays.
    source.metadata_count = 9;
    for (auto& entry : source.metadata) {
        entry.reserved_b = 5;
        entry.size = 300;
        std::memset(entry.data, 0x5A, sizeof(entry.data));
    }
    // The empty entry sits between full ones, so the test also shows that copying goes on to entry
    // 3 after it.
    source.metadata[2].size = 0;
    std::memset(source.reserved_68, 0x11, sizeof(source.reserved_68));

    kn::image_header dest;
    // Source and destination get different fill bytes, so the final checks tell a skipped copy
    // (0x22, 0x33) from one that took place (0x11, 0x5A).
    std::memset(dest.reserved_68, 0x22, sizeof(dest.reserved_68));
    std::memset(dest.metadata[2].data, 0x33, sizeof(dest.metadata[2].data));
    dest.copy_from(source);

    EXPECT_EQ(dest.width, 640u);
    EXPECT_EQ(dest.flags, kn::frame_flags::watchdog);
    EXPECT_EQ(dest.buf_size, 10);
    EXPECT_EQ(dest.reserved_1240[0], 7);
    EXPECT_EQ(dest.metadata_count, 4);
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(dest.metadata[i].size, 256) << i;
        EXPECT_EQ(dest.metadata[i].reserved_b, 5) << i;
        EXPECT_EQ(dest.metadata[i].data[255], 0x5A) << i;
    }
    EXPECT_EQ(dest.metadata[2].size, 0);
    EXPECT_EQ(dest.metadata[2].data[0], 0x33);  // size 0 copies no data
    for (auto byte : dest.reserved_68) EXPECT_EQ(byte, 0x22);
}

// The destination is not cleared first: entry 1 keeps its size 17, and byte 5 of entry 0 survives
// a copy of 2 bytes. Whoever reads a reused header must go by metadata_count and size, not by what
// the arrays contain.
TEST(ImageHeader, CopyLeavesEntriesAboveTheCount) {
    kn::image_header source;
    source.metadata_count = 1;
    source.metadata[0].size = 2;
    source.metadata[0].data[0] = 1;
    kn::image_header dest;
    dest.metadata[1].size = 17;
    dest.metadata[0].data[5] = 9;
    dest.copy_from(source);
    EXPECT_EQ(dest.metadata_count, 1);
    EXPECT_EQ(dest.metadata[0].size, 2);
    EXPECT_EQ(dest.metadata[0].data[0], 1);
    EXPECT_EQ(dest.metadata[0].data[5], 9);  // beyond the copied size
    EXPECT_EQ(dest.metadata[1].size, 17);
}

// The surface is counted in elements of element_size bytes, not in pixels, so its width can be
// below or above the image's, and further planes add to its height.
struct surface_case {
    kn::pixel_format format;
    uint32_t width, height, bytes_per_pixel;
    int surface_width, surface_height, element_size;
};

TEST(ImageHeader, SurfaceSizes) {
    using pf = kn::pixel_format;
    // V210 rounds the width up to blocks of 48 pixels, each 32 elements: 1 gives 32, and 1920 / 48
    // * 32 gives 1280. UYVY packs two pixels per element and rounds down, 3 / 2 = 1. The
    // half-height chroma plane rounds down too: P010 with 5 rows has 5 + 2 = 7. RGB8U with 8 bytes
    // per pixel still succeeds, but with element size 0.
    const surface_case cases[] = {
        {pf::RGB8U, 1920, 1080, 4, 1920, 1080, 4},
        {pf::BGR8U, 10, 10, 3, 10, 10, 3},
        {pf::RGB8U, 1920, 1080, 8, 1920, 1080, 0},
        {pf::RGBA_10_10_10_2, 7, 5, 0, 7, 5, 4},
        {pf::V210, 1, 4, 0, 32, 4, 4},
        {pf::V210, 1920, 1080, 0, 1280, 1080, 4},
        {pf::UYVY, 3, 2, 0, 1, 2, 4},
        {pf::R12B, 1, 1, 0, 2, 1, 4},
        {pf::NV12, 4, 3, 0, 4, 4, 1},
        {pf::P010, 4, 5, 0, 4, 7, 2},
        {pf::P216, 8, 8, 0, 8, 16, 2},
        {pf::YUV444P, 8, 8, 0, 8, 24, 1},
        {pf::YUV422P, 8, 8, 0, 8, 16, 1},
        {pf::YUY2, 8, 8, 0, 8, 8, 2},
        {pf::RGBA16, 8, 8, 0, 8, 8, 8},
        {pf::RGBA32, 8, 8, 0, 8, 8, 16},
        {pf::BGRA_32F, 8, 8, 0, 8, 8, 16},
        {pf::YUV444, 8, 8, 0, 8, 24, 2},
    };
    for (const auto& c : cases) {
        kn::image_header h;
        h.pixel_format = c.format;
        h.width = c.width;
        h.height = c.height;
        h.bytes_per_pixel = c.bytes_per_pixel;
        // No expected value is -1, so an output that was never written shows up.
        int sw = -1, sh = -1, es = -1;
        ASSERT_TRUE(h.get_surface_size(sw, sh, es)) << kn::pixel_format_to_str(c.format);
        EXPECT_EQ(sw, c.surface_width) << kn::pixel_format_to_str(c.format) << " " << c.width;
        EXPECT_EQ(sh, c.surface_height) << kn::pixel_format_to_str(c.format);
        EXPECT_EQ(es, c.element_size) << kn::pixel_format_to_str(c.format);
    }
}

TEST(ImageHeader, FormatsWithoutSurfaceLeaveOutputsAlone) {
    // 21 is a valid format that still has no surface, so validity does not imply a size; 22 and -1
    // are not formats at all. Callers must look at the result, since the outputs keep their old
    // values.
    for (int format : {0, 21, 22, -1}) {
        kn::image_header h;
        h.width = h.height = 16;
        h.pixel_format = static_cast<kn::pixel_format>(format);
        int sw = -7, sh = -8, es = -9;
        EXPECT_FALSE(h.get_surface_size(sw, sh, es)) << format;
        EXPECT_EQ(sw, -7);
        EXPECT_EQ(sh, -8);
        EXPECT_EQ(es, -9);
        EXPECT_EQ(h.payload_size(), 0u);
    }
}

// payload counts the pixel bytes only. buf_size never changes it and matters just for accepted,
// which is why a row can have a payload of 1024 and still be refused.
struct limit_case {
    const char* name;
    kn::pixel_format format;
    uint32_t width, height, bytes_per_pixel;
    int64_t buf_size;
    uint64_t payload;  // 0: rejected by the size limits
    bool accepted;
};

TEST(ImageHeader, ReceiveLimits) {
    using pf = kn::pixel_format;
    // The limits are inclusive. 32768 * 2048 * 16 bytes is exactly 1073741824 and passes; one more
    // row adds 524288 bytes and fails. Audio may be 64 * 1048576 = 67108864 bytes, but not one
    // more. UYVY of width 1 fails because 1 / 2 leaves no element, and width 0xFFFFFFFF must be
    // refused before it is used as an int, where it would be -1.
    const limit_case cases[] = {
        {"full hd rgba", pf::RGB8U, 1920, 1080, 4, 0, 8294400, true},
        {"element size 0", pf::RGB8U, 1920, 1080, 8, 0, 0, false},
        {"width 0", pf::RGB8U, 0, 1080, 4, 0, 0, false},
        {"height 0", pf::RGB8U, 16, 0, 4, 0, 0, false},
        {"width 32769", pf::RGB8U, 32769, 1, 4, 0, 0, false},
        {"width 32768", pf::RGB8U, 32768, 1, 4, 0, 131072, true},
        {"huge width", pf::RGB8U, 0xFFFFFFFFu, 1, 4, 0, 0, false},
        {"exactly 1 GiB", pf::BGRA_32F, 32768, 2048, 0, 0, 1073741824, true},
        {"one row over 1 GiB", pf::BGRA_32F, 32768, 2049, 0, 0, 0, false},
        {"uyvy width 1", pf::UYVY, 1, 1, 0, 0, 0, false},
        {"format 21", pf::AJA_RGB12P, 16, 16, 4, 0, 0, false},
        {"audio 64 MiB", pf::RGB8U, 16, 16, 4, 67108864, 1024, true},
        {"audio over 64 MiB", pf::RGB8U, 16, 16, 4, 67108865, 1024, false},
        {"negative audio", pf::RGB8U, 16, 16, 4, -1, 1024, false},
    };
    for (const auto& c : cases) {
        kn::image_header h;
        h.pixel_format = c.format;
        h.width = c.width;
        h.height = c.height;
        h.bytes_per_pixel = c.bytes_per_pixel;
        h.buf_size = c.buf_size;
        EXPECT_EQ(h.payload_size(), c.payload) << c.name;
        EXPECT_EQ(h.passes_receive_limits(), c.accepted) << c.name;
    }
    // The size is computed without looking at the id, so a nonzero payload_size does not show that
    // the header is one of ours; passes_receive_limits checks the id as well and has to come first
    // on received data.
    kn::image_header foreign;
    foreign.width = foreign.height = 16;
    foreign.bytes_per_pixel = 4;
    foreign.magic[0] = 'i';
    EXPECT_NE(foreign.payload_size(), 0u);
    EXPECT_FALSE(foreign.passes_receive_limits());
}

}  // namespace
