// Tests of the stand-in's texel codecs: half floats against numpy, packed formats, sizes of every format.
#include <gtest/gtest.h>

#include <MetalCPU/pixel_formats.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

namespace {

// Reads a whole binary file as an array of T in the machine's byte order. Bytes at the end that
// don't fill a whole T are dropped, and a file that can't be opened gives an empty vector, which
// the size checks of the caller catch. T must be trivially copyable because the bytes are copied
// straight in.
template <class T>
std::vector<T> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

}  // namespace

TEST(PixelFormats, HalfConversionsMatchNumpy) {
    // The fixed values sit at the edges of the half format: 65504 is its largest finite value,
    // 65519.99 still rounds down to that, and 65520 is the tie that rounds to infinity. 1e-8 is
    // below half the smallest subnormal and becomes zero, while 6.1e-5 lies just under the
    // smallest normal number.
    std::vector<float> inputs = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -2.5f,
                                 65504.0f,
                                 65519.99f,
                                 65520.0f,
                                 1e-8f,
                                 5.96e-8f,
                                 6.1e-5f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> exponent(-26.0f, 17.0f);
    // Drawing the exponent and not the value spreads the samples evenly over the magnitudes, from
    // below the smallest subnormal, 2^-24, to beyond the overflow limit near 2^16. Signs alternate
    // with i.
    for (int i = 0; i < 20000; ++i) inputs.push_back((i % 2 ? -1.0f : 1.0f) * std::exp2(exponent(random)));
    // These bit patterns run from 2^-25 up to just below 2^-24 in 2048 steps. The first is an
    // exact tie and rounds to even, which is zero; the others round up to the smallest subnormal.
    for (uint32_t bits = 0x33000000; bits < 0x33800000; bits += 0x1000)
        inputs.push_back(std::bit_cast<float>(bits));

    const auto dir = std::filesystem::path(testing::TempDir()) / "half_reference";
    std::filesystem::create_directories(dir);
    {
        // The enclosing block closes the stream, so the data is on file before the script reads
        // it.
        std::ofstream out(dir / "in.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(inputs.data()), inputs.size() * sizeof(float));
    }
    const std::string command = std::string(TINTARA_PYTHON) + " " +
                                TINTARA_SOURCE_DIR "/tests/platform/metal/half_reference.py " +
                                (dir / "in.f32").string() + " " + (dir / "encoded.u16").string() + " " +
                                (dir / "decoded.f32").string();
    // Stopping here matters because the directory is kept between runs, and output left by an
    // earlier run could otherwise be compared.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto encoded = read_file<uint16_t>(dir / "encoded.u16");
    const auto decoded = read_file<float>(dir / "decoded.f32");
    ASSERT_EQ(encoded.size(), inputs.size());
    // One float for each 16-bit pattern, so the index into decoded is the half value itself.
    ASSERT_EQ(decoded.size(), 65536u);
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_EQ(mtl_cpu::float_to_half(inputs[i]), encoded[i]) << "input " << inputs[i];
    }
    // The counter is wider than 16 bits because a uint16_t would wrap to zero before reaching
    // 65536.
    for (uint32_t h = 0; h < 65536; ++h) {
        const float mine = mtl_cpu::half_to_float(static_cast<uint16_t>(h));
        // NaN payloads may differ, so only being NaN is compared. Other results are compared as
        // bits, which also tells -0 from +0.
        if (std::isnan(decoded[h])) {
            ASSERT_TRUE(std::isnan(mine)) << h;
        } else {
            ASSERT_EQ(std::bit_cast<uint32_t>(mine), std::bit_cast<uint32_t>(decoded[h])) << h;
        }
    }
}

TEST(PixelFormats, PackedFormatsEncodeAndDecode) {
    struct Case {
        MTL::PixelFormat format;
        mtl_cpu::float4 value;
        uint32_t bits;
    };
    // In ten bits 0.5 becomes 511.5, rounded to 512, and the two formats differ in which end holds
    // red. The float format has fields starting at bits 0, 11 and 22: 1.0 has exponent field 15
    // above six mantissa bits, and blue has just five. In eight bits 0.5 becomes 127.5, rounded to
    // 0x80.
    const Case cases[] = {
        {MTL::PixelFormatRGB10A2Unorm, {1.0f, 0.0f, 0.5f, 1.0f}, 0x3FFu | (512u << 20) | (3u << 30)},
        {MTL::PixelFormatBGR10A2Unorm, {1.0f, 0.0f, 0.5f, 1.0f}, (0x3FFu << 20) | 512u | (3u << 30)},
        {MTL::PixelFormatRG11B10Float,
         {1.0f, 2.0f, 0.5f, 1.0f},
         (15u << 6) | ((16u << 6) << 11) | ((14u << 5) << 22)},
        {MTL::PixelFormatBGRA8Unorm, {1.0f, 0.5f, 0.0f, 1.0f}, 0xFFFF8000u},
        {MTL::PixelFormatRGBA8Unorm, {1.0f, 0.5f, 0.0f, 1.0f}, 0xFF0080FFu},
    };
    for (const Case& c : cases) {
        uint32_t bits = 0;
        ASSERT_TRUE(mtl_cpu::encode_texel(c.format, c.value, &bits));
        EXPECT_EQ(bits, c.bits) << "format " << c.format;
        mtl_cpu::float4 back{};
        ASSERT_TRUE(mtl_cpu::decode_texel(c.format, &bits, back));
        // The tolerance covers rounding: 0.5 comes back from eight bits as 128/255, about 0.502.
        // The format without alpha must decode alpha as 1.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i], c.value[i], 1.0 / 255) << "format " << c.format << " c" << i;
    }
}

TEST(PixelFormats, NormalisedValuesClampAndNanBecomesZero) {
    uint8_t texel[4];
    ASSERT_TRUE(mtl_cpu::encode_texel(MTL::PixelFormatRGBA8Unorm, {2.0f, -1.0f, NAN, 0.25f}, texel));
    EXPECT_EQ(texel[0], 255);
    EXPECT_EQ(texel[1], 0);
    EXPECT_EQ(texel[2], 0);
    // 0.25 * 255 is 63.75, which shows that encoding rounds to nearest and doesn't truncate.
    EXPECT_EQ(texel[3], 64);
}

TEST(PixelFormats, DepthStencilKeepsDepthAndStencilApart) {
    uint8_t texel[8];
    ASSERT_TRUE(
        mtl_cpu::encode_texel(MTL::PixelFormatDepth32Float_Stencil8, {0.75f, 3.0f, 0.0f, 0.0f}, texel));
    mtl_cpu::float4 back{};
    ASSERT_TRUE(mtl_cpu::decode_texel(MTL::PixelFormatDepth32Float_Stencil8, texel, back));
    // Channel 0 carries depth and channel 1 the stencil value. Both numbers are exact in their
    // stored form, so strict equality holds.
    EXPECT_EQ(back[0], 0.75f);
    EXPECT_EQ(back[1], 3.0f);
}

TEST(PixelFormats, SizesOfTheStoredFormats) {
    struct Size {
        MTL::PixelFormat format;
        uint32_t bytes;
    };
    // The combined depth and stencil format takes 8 bytes, not 5, and the invalid format reports
    // size 0.
    for (const Size& s : {Size{MTL::PixelFormatR8Unorm, 1}, Size{MTL::PixelFormatR16Float, 2},
                          Size{MTL::PixelFormatRG8Sint, 2}, Size{MTL::PixelFormatRGB10A2Unorm, 4},
                          Size{MTL::PixelFormatRG11B10Float, 4}, Size{MTL::PixelFormatRG32Float, 8},
                          Size{MTL::PixelFormatRGBA16Float, 8}, Size{MTL::PixelFormatRGBA32Float, 16},
                          Size{MTL::PixelFormatDepth32Float, 4},
                          Size{MTL::PixelFormatDepth32Float_Stencil8, 8}, Size{MTL::PixelFormatInvalid, 0}}) {
        EXPECT_EQ(mtl_cpu::pixel_format_info(s.format).bytes_per_pixel, s.bytes) << s.format;
    }
}
