// CPU colour coding: the documented pixels, every layout against the numpy reference, the plug-in kernel's
// reference on whole frames, the legend in every layout, bounded writes and the log encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kwel/color/color_utils.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_cpu.h"
#include "qel/common/tintara_table.h"

namespace {

using qel::tintara;

// Runs the CPU colour coding on whole frames through process_buffer and on single pixels through
// process_pixel, and checks the results. preset_text turns opacity and mode into settings text,
// which process_buffer takes beside raw pixels. For the reference comparisons the same text is
// deserialised again, engine.process builds the table from it, and reference_dir hands input and
// table as files to a Python script whose output is read back. These comparisons cover only
// columns right of the burnt-in legend, which has a test of its own. The last test checks the log
// encoding table by itself.
std::string preset_text(float opacity = 1.0f, int mode = 0) {
    tintara engine;
    qel::tintara_settings settings;
    settings.opacity = opacity;
    settings.mode = mode;
    return engine.serialize(settings);
}

// A legend-free spot: the legend bar lies in the left 110 columns at scale 2.
constexpr int k_w = 320, k_h = 160, k_free_x = 200, k_free_y = 80;

// src must hold k_w * k_h * channels bytes, because process_buffer gets the frame's dimensions but
// not the vector's length. A refused call is reported without ending the test, and the zero-filled
// dst is returned.
std::vector<std::uint8_t> code_u8(const std::vector<std::uint8_t>& src, float opacity, int channels = 4) {
    std::vector<std::uint8_t> dst(src.size());
    EXPECT_TRUE(tintara::process_buffer(preset_text(opacity), src.data(), dst.data(), k_w, k_h, channels,
                                        tintara::u8));
    return dst;
}

// All-black input selects entry 0, whose bytes are expected as they are at full opacity. White is
// coded red, so at opacity 0.5 red stays 255 while green and blue become 0.5 * 255 + 0.5 * 0 =
// 127.5, expected as 127: the fraction is dropped.
TEST(cpu_coding, black_takes_entry_zero_and_half_opacity_mixes_white_with_red) {
    const std::vector<std::uint8_t> black(k_w * k_h * 4, 0);
    auto out = code_u8(black, 1.0f);
    // Byte offset of the legend-free pixel: 4 * (80 * 320 + 200) = 103200.
    const std::uint8_t* p = &out[4 * (k_free_y * k_w + k_free_x)];
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{160, 61, 181, 255}));

    const std::vector<std::uint8_t> white(k_w * k_h * 4, 255);
    out = code_u8(white, 0.5f);
    p = &out[4 * (k_free_y * k_w + k_free_x)];
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{255, 127, 127, 255}));
}

// Pure green has hue 120 of 360 degrees, a third of the table: 1023 / 3 = 341. Each entry holds
// its own index plus 0.25 per channel, so the output tells which entry and which channel was read.
// All these values are exact in float, which allows comparing with EXPECT_EQ.
TEST(cpu_coding, hue_of_pure_green_uses_entry_341) {
    std::vector<float> table(4096);
    for (int i = 0; i < 1024; ++i)
        for (int c = 0; c < 4; ++c) table[4 * i + c] = static_cast<float>(i) + 0.25f * c;
    qel::tintara_settings settings;
    settings.mode = 4;
    const float green[3] = {0, 1, 0};
    float dst[4] = {};
    qel::tintara_pixel_settings p;
    p.src = green;
    p.dst = dst;
    p.table = table.data();
    tintara::process_pixel(settings, p);
    EXPECT_EQ(dst[0], 341.0f);
    EXPECT_EQ(dst[3], 341.75f);
}

// The strip covers x 10 to 13 and y 20 to 23. Frame pixel (11, 21) is strip pixel (1, 1), the only
// one with a non-zero byte, so red comes out as 255 / 255 = 1. Alpha is expected as 1 although the
// strip's own alpha byte is 0. At x = 10 the pixel lies on the strip's first column and is coded
// from the table instead, where each entry is 0.5 whatever index the input selects.
TEST(cpu_coding, pixel_inside_the_strip_takes_the_strip_strictly_inside_only) {
    std::vector<float> table(4096, 0.5f);
    const std::uint8_t strip[4 * 4 * 4] = {};
    std::vector<std::uint8_t> s(std::begin(strip), std::end(strip));
    s[4 * (1 + 4 * 1)] = 255;  // strip pixel (1, 1)
    const float in[3] = {0.2f, 0.2f, 0.2f};
    qel::tintara_settings settings;
    float dst[4];
    qel::tintara_pixel_settings p;
    p.src = in;
    p.dst = dst;
    p.table = table.data();
    p.strip = s.data();
    p.strip_x = 10;
    p.strip_y = 20;
    p.strip_w = 4;
    p.strip_h = 4;
    p.x = 11;
    p.y = 21;
    tintara::process_pixel(settings, p);
    EXPECT_EQ(dst[0], 1.0f);
    EXPECT_EQ(dst[3], 1.0f);
    p.x = 10;  // on the edge: not inside
    tintara::process_pixel(settings, p);
    EXPECT_EQ(dst[0], 0.5f);
}

// Each call spoils one argument and keeps the others valid, so a refusal can be put down to that
// argument: null source, zero width, five channels, an unknown format, unreadable text. The 64
// bytes would hold even a 2 x 2 frame of four floats.
TEST(cpu_coding, refuses_bad_calls) {
    std::vector<std::uint8_t> buf(64);
    const auto text = preset_text();
    EXPECT_FALSE(tintara::process_buffer(text, nullptr, buf.data(), 2, 2, 4, tintara::u8));
    EXPECT_FALSE(tintara::process_buffer(text, buf.data(), buf.data(), 0, 2, 4, tintara::u8));
    EXPECT_FALSE(tintara::process_buffer(text, buf.data(), buf.data(), 2, 2, 5, tintara::u8));
    EXPECT_FALSE(tintara::process_buffer(text, buf.data(), buf.data(), 2, 2, 4,
                                         static_cast<tintara::pixel_format>(3)));
    EXPECT_FALSE(tintara::process_buffer("{ not json", buf.data(), buf.data(), 2, 2, 4, tintara::u8));
}

// Random pixels with edge values, as raw elements of the given layout.
template <typename T>
std::vector<T> random_frame(int w, int h, int ch, unsigned seed) {
    // A fixed seed repeats the same frame on each run with the same standard library, so a
    // reported pixel can be found again.
    std::mt19937 rng(seed);
    std::vector<T> v(static_cast<std::size_t>(w) * h * ch);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_same_v<T, float>) {
            // Besides both ends of the range there are values below 0 and above 1, which a float
            // frame may carry and the coding must treat as the reference does, and 1/1023, one
            // step of the 1024-entry table.
            static const float edges[] = {0.0f, 1.0f, -0.25f, 1.5f, 0.5f, 1.0f / 1023.0f};
            // Each eleventh element is an edge value. As 11 shares no factor with 3 or 4, these
            // elements move through the channels: with four channels, element 0 is channel 0,
            // element 11 channel 3 and element 22 channel 2.
            v[i] =
                i % 11 == 0 ? edges[(i / 11) % 6] : std::uniform_real_distribution<float>(-0.1f, 1.2f)(rng);
        } else {
            // The unsigned 1 makes the divisor 256 or 65536, so the largest value can occur too.
            // Both divide the generator's 32-bit range evenly, so no value is favoured.
            v[i] = static_cast<T>(rng() % (std::numeric_limits<T>::max() + 1u));
        }
    }
    return v;
}

// Writes the float's four bytes in memory order as eight hex digits, so the script gets the exact
// bits and not a rounded decimal. On a little-endian machine 1.0f becomes 0000803f. The ninth
// character of s is the terminator.
std::string hex(float v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    char s[9];
    std::snprintf(s, sizeof s, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return s;
}

// Owns a fresh temporary directory for the files exchanged with the script. The destructor deletes
// it with its contents, so results have to be read while the object lives.
class reference_dir {
public:
    reference_dir() {
        const char* base = std::getenv("TEST_TMPDIR");
        // An unset or an empty TEST_TMPDIR falls back to /tmp. mkdtemp replaces the six X
        // characters in place, so the pattern has to be a writable string and afterwards holds the
        // real name.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/cpu_coding_XXXXXX";
        // mkdtemp creates only the last path component, so the parent has to exist before it is
        // called.
        std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
        m_dir = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~reference_dir() { std::filesystem::remove_all(m_dir); }
    std::string file(const char* name) const { return m_dir + "/" + name; }
    // Writes the bare elements without a header. The script learns dimensions, channels and
    // element type from its arguments, which therefore have to agree with v.
    template <typename T>
    void write(const char* name, const std::vector<T>& v) const {
        // The stream is a temporary and closes at the end of this statement, so the data is in the
        // file before the script starts.
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(v.data()),
                   static_cast<std::streamsize>(v.size() * sizeof(T)));
    }
    // Reads n elements as written by the script. Where the file is missing or short the rest stays
    // zero, so callers first assert that run succeeded.
    template <typename T>
    std::vector<T> read(const char* name, std::size_t n) const {
        std::vector<T> v(n);
        std::ifstream(file(name), std::ios::binary)
            .read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(T)));
        return v;
    }
    // Runs the script through the shell and waits for it. Only exit status 0 counts as success.
    // The second macro is a string literal joined to its neighbours at compile time, the first is
    // converted to a string.
    bool run(const std::string& args) const {
        const std::string cmd = std::string(TINTARA_PYTHON) +
                                " " TINTARA_SOURCE_DIR "/tests/qel/common/cpu_coding_reference.py " + args;
        return std::system(cmd.c_str()) == 0;
    }

private:
    std::string m_dir;
};

// Floats are equal only when their bits are, so 0.0f and -0.0f differ. Integers compare by value.
template <typename T>
bool same(T a, T b) {
    if constexpr (std::is_same_v<T, float>) {
        // NaNs come first because two of them may carry different bits, and the coding need not
        // reproduce the reference's payload.
        if (std::isnan(a) && std::isnan(b)) return true;
        return std::memcmp(&a, &b, 4) == 0;
    } else {
        return a == b;
    }
}

// One row of the layout test. The format string is passed to the script and also selects the
// element type on the C++ side.
struct layout_case {
    const char* format;
    int channels;
    int mode;
    float opacity;
};

class cpu_coding_reference : public testing::TestWithParam<layout_case> {};

// Codes a random frame with process_buffer, lets the script code the same frame with the same
// table, and compares elements bit for bit. T has to be the element type that format names, since
// process_buffer gets plain pointers.
template <typename T>
void compare_with_reference(const layout_case& c, tintara::pixel_format format) {
    // The whole frame is coded, but only columns 120 to 159 are compared: 40 * 96 = 3840 pixels
    // clear of the legend.
    constexpr int w = 160, h = 96, legend_columns = 120;
    reference_dir dir;
    const auto src = random_frame<T>(w, h, c.channels, 11u + c.mode);
    const auto text = preset_text(c.opacity, c.mode);
    std::vector<T> dst(src.size());
    ASSERT_TRUE(tintara::process_buffer(text, src.data(), dst.data(), w, h, c.channels, format));

    tintara engine;
    qel::tintara_settings settings;
    // The settings are read back from the text and not filled in directly, so table and opacity
    // match what process_buffer derives from that same text, including any change in the round
    // trip.
    ASSERT_TRUE(engine.deserialize(text, settings));
    std::vector<float> table(4096);
    engine.process(settings, table.data());
    dir.write("in.raw", src);
    dir.write("table.f32", table);
    // The weights are handed over as bit patterns, so the script computes with exactly the floats
    // of this build.
    const auto& wt = kwel::color::color_utils::rec709_coeff;
    ASSERT_TRUE(dir.run("buffer " + dir.file("in.raw") + " " + std::to_string(w) + " " + std::to_string(h) +
                        " " + std::to_string(c.channels) + " " + c.format + " " + dir.file("table.f32") +
                        " " + std::to_string(c.mode) + " " + hex(settings.opacity) + " " + hex(wt.r) + " " +
                        hex(wt.g) + " " + hex(wt.b) + " " + dir.file("out.raw")));
    const auto expected = dir.read<T>("out.raw", dst.size());
    for (int y = 0; y < h; ++y)
        for (int x = legend_columns; x < w; ++x)
            for (int k = 0; k < c.channels; ++k) {
                const std::size_t i = (static_cast<std::size_t>(y) * w + x) * c.channels + k;
                // The assertion leaves the helper at the first mismatch, which keeps one wrong
                // rule from printing thousands of lines.
                ASSERT_TRUE(same(dst[i], expected[i])) << "pixel " << x << "," << y << " channel " << k;
            }
}

// The string decides the element type at run time, so a new format in the list below needs its own
// line here.
TEST_P(cpu_coding_reference, every_layout_matches_numpy) {
    const auto& c = GetParam();
    if (std::string(c.format) == "u8") compare_with_reference<std::uint8_t>(c, tintara::u8);
    if (std::string(c.format) == "u16") compare_with_reference<std::uint16_t>(c, tintara::u16);
    if (std::string(c.format) == "f32") compare_with_reference<float>(c, tintara::f32);
}

// The cases cover each element type with three and with four channels, modes 0 to 4, and both full
// and partial opacity.
INSTANTIATE_TEST_SUITE_P(layouts, cpu_coding_reference,
                         testing::Values(layout_case{"u8", 4, 0, 1.0f}, layout_case{"u8", 3, 2, 0.7f},
                                         layout_case{"u16", 4, 3, 1.0f}, layout_case{"u16", 3, 4, 0.4f},
                                         layout_case{"f32", 4, 1, 0.5f}, layout_case{"f32", 3, 0, 1.0f},
                                         layout_case{"f32", 4, 4, 1.0f}, layout_case{"u8", 4, 3, 0.25f}),
                         [](const auto& info) {
                             const auto& c = info.param;
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so opacity appears as a percentage: the last case is
                             // named u8_4ch_mode3_o25.
                             return std::string(c.format) + "_" + std::to_string(c.channels) + "ch_mode" +
                                    std::to_string(c.mode) + "_o" +
                                    std::to_string(static_cast<int>(c.opacity * 100));
                         });

// The saturation modes follow the same rule as the plug-in's kernels: whole frames agree with its reference.
TEST(cpu_coding_kernel, saturation_modes_match_the_plugin_kernel_reference) {
    constexpr int w = 200, h = 64, legend_columns = 120;
    reference_dir dir;
    const auto bytes = random_frame<std::uint8_t>(w, h, 4, 5);
    std::vector<float> frame(bytes.size());
    // The kernel reference reads floats, so each byte is scaled to 0 to 1, for example 51 to 0.2.
    // Both sides thus see the same pixels.
    for (std::size_t i = 0; i < bytes.size(); ++i) frame[i] = static_cast<float>(bytes[i]) / 255.0f;
    dir.write("frame.f32", frame);
    // The frame file serves both modes, while table.u32 and k.u8 are overwritten in each round, so
    // the output has to be read before the next one.
    for (int mode : {2, 3}) {
        const auto text = preset_text(1.0f, mode);
        std::vector<std::uint8_t> dst(bytes.size());
        ASSERT_TRUE(tintara::process_buffer(text, bytes.data(), dst.data(), w, h, 4, tintara::u8));
        tintara engine;
        qel::tintara_settings settings;
        ASSERT_TRUE(engine.deserialize(text, settings));
        // The pointer type selects the packed form of the table: one 32-bit word per entry instead
        // of four floats.
        std::vector<std::uint32_t> packed(1024);
        engine.process(settings, packed.data());
        dir.write("table.u32", packed);
        ASSERT_TRUE(dir.run("kernel " + dir.file("frame.f32") + " " + std::to_string(w) + " " +
                            std::to_string(h) + " " + dir.file("table.u32") + " " + std::to_string(mode) +
                            " " + dir.file("k.u8")));
        // The reference writes three bytes per pixel and no alpha, so below its index steps by 3
        // while dst steps by 4.
        const auto kernel = dir.read<std::uint8_t>("k.u8", static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = legend_columns; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(dst[(y * w + x) * 4 + c], kernel[(y * w + x) * 3 + c])
                        << "mode " << mode << " pixel " << x << "," << y;
    }
}

// The legend appears in every layout with the same 8-bit pixels, and nothing is written past the buffer.
TEST(cpu_coding_legend, burnt_into_every_layout_within_the_buffer) {
    const auto text = preset_text();
    const std::size_t px = static_cast<std::size_t>(k_w) * k_h;
    std::vector<std::uint8_t> rgba8(px * 4, 0);
    // The temporary source vector lives until the call has returned, so its pointer stays valid
    // throughout.
    ASSERT_TRUE(tintara::process_buffer(text, std::vector<std::uint8_t>(px * 4, 0).data(), rgba8.data(), k_w,
                                        k_h, 4, tintara::u8));
    // The input is black everywhere, so without a legend each pixel would equal this one. A pixel
    // that differs therefore belongs to the legend.
    const std::uint8_t* coded_black = &rgba8[4 * (k_free_y * k_w + k_free_x)];
    // The legend changed some pixels of the left columns.
    int legend_pixels = 0;
    for (std::size_t i = 0; i < px; ++i)
        if (std::memcmp(&rgba8[4 * i], coded_black, 4) != 0) ++legend_pixels;
    // Ensures that the comparison further down has pixels to work on and does not pass by skipping
    // them all.
    ASSERT_GT(legend_pixels, 100);

    // Each output buffer is 64 elements longer than the image and filled with 7 or -7. The tail
    // must keep that value, which shows that nothing was written past the image.
    const std::size_t guard = 64;
    for (int channels : {3, 4}) {
        std::vector<float> src(px * channels, 0.0f);
        std::vector<float> f(px * channels + guard, -7.0f);
        ASSERT_TRUE(tintara::process_buffer(text, src.data(), f.data(), k_w, k_h, channels, tintara::f32));
        for (std::size_t i = px * channels; i < f.size(); ++i) ASSERT_EQ(f[i], -7.0f);
        std::vector<std::uint16_t> s16(px * channels, 0), d16(px * channels + guard, 7);
        ASSERT_TRUE(tintara::process_buffer(text, s16.data(), d16.data(), k_w, k_h, channels, tintara::u16));
        for (std::size_t i = px * channels; i < d16.size(); ++i) ASSERT_EQ(d16[i], 7);
        std::vector<std::uint8_t> s8(px * channels, 0), d8(px * channels + guard, 7);
        ASSERT_TRUE(tintara::process_buffer(text, s8.data(), d8.data(), k_w, k_h, channels, tintara::u8));
        for (std::size_t i = px * channels; i < d8.size(); ++i) ASSERT_EQ(d8[i], 7);
        // The 8-bit four-channel legend is the model for the other layouts. A byte b becomes b *
        // 257 in 16 bits, so 255 gives 65535 and 128 gives 32896, and b / 255 as a float.
        for (std::size_t i = 0; i < px; ++i) {
            if (std::memcmp(&rgba8[4 * i], coded_black, 4) == 0) continue;  // not a legend pixel
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(d8[i * channels + c], rgba8[4 * i + c]) << i;
                ASSERT_EQ(d16[i * channels + c], rgba8[4 * i + c] * 257) << i;
                ASSERT_EQ(f[i * channels + c], rgba8[4 * i + c] / 255.0f) << i;
            }
        }
    }
}

TEST(cpu_log_encoding, table_ends_and_interpolation) {
    EXPECT_NEAR(qel::lin_buf[0], 0.0020016f, 1e-7f);
    EXPECT_NEAR(qel::lin_buf[100], 0.022257f, 1e-6f);
    EXPECT_NEAR(qel::lin_buf[500], 0.26405f, 1e-5f);
    EXPECT_NEAR(qel::lin_buf[1000], 6.2024f, 1e-4f);
    EXPECT_NEAR(qel::lin_buf[1023], 15.7237f, 1e-4f);
    // The entries must rise strictly, otherwise the bounds between neighbours at the end of this
    // test would mean nothing.
    for (int i = 1; i < 1024; ++i) ASSERT_GT(qel::lin_buf[i], qel::lin_buf[i - 1]);
    // The table starts at 0.0020 and ends at 15.72, so its encoded ends are 0.0364 and 0.9606 and
    // not 0 and 1.
    EXPECT_NEAR(qel::get_lin(0.0f), 0.0364f, 1e-4f);
    EXPECT_NEAR(qel::get_lin(1.0f), 0.9606f, 1e-4f);
    // At 1.0 the position is entry 1023, which has no successor. The result must be exactly that
    // entry's encoding.
    EXPECT_EQ(qel::get_lin(1.0f), qel::lp(qel::lin_buf[1023]));
    // The encoding itself is limited to 0 to 1: a huge input such as 1e6 gives exactly 1.
    EXPECT_EQ(qel::lp(0.0f), 0.0f);
    EXPECT_EQ(qel::lp(1e6f), 1.0f);
    // Between entries the result lies between its neighbours' encodings.
    const float x = 300.3f / 1023.0f;
    // 300.3 / 1023 falls between entries 300 and 301, so their encodings bound the result.
    EXPECT_GE(qel::get_lin(x), qel::lp(qel::lin_buf[300]));
    EXPECT_LE(qel::get_lin(x), qel::lp(qel::lin_buf[301]));
}

}  // namespace
