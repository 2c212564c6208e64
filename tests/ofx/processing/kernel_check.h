// Test inputs for the kernels and the bit-exact comparison with the numpy reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A float RGBA frame, row 0 first.
struct test_frame {
    int w = 0;
    int h = 0;
    std::vector<float> pixels;
    size_t bytes() const { return pixels.size() * sizeof(float); }
};

// Random values in -0.2..1.3, with edge rows (entry boundaries, 0, 1, infinities, NaN) at both ends.
test_frame make_test_frame(int w, int h, uint32_t seed);
// A packed table whose channels and coverages run through 0..255, coverage 0 and 255 included.
std::vector<uint32_t> make_test_table();
// Random RGBA8 strip pixels.
std::vector<uint8_t> make_test_strip(int w, int h, uint32_t seed);

// Which kernel text's arithmetic the reference follows.
enum class kernel_variant { opencl, metal };

struct tintara_case {
    int mode = 0;
    float opacity = 1.0f;
    bool strip = false;
};

inline void PrintTo(const tintara_case& c, std::ostream* out) {
    *out << "mode " << c.mode << ", opacity " << c.opacity << (c.strip ? ", strip" : ", no strip");
}

// One colour coding of the reference's frame: a strip (null for none) at sx, sy of sw x sh.
struct tintara_job {
    const std::vector<uint32_t>* table = nullptr;
    const std::vector<uint8_t>* strip = nullptr;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    float opacity = 1.0f;
    int mode = 0;
};

// Runs the numpy reference of one frame in a private temporary folder; several results of that frame come
// from one Python call, which reads the frame once.
class kernel_reference {
public:
    explicit kernel_reference(const test_frame& frame);
    ~kernel_reference();

    std::vector<std::vector<float>> tintara(const std::vector<tintara_job>& jobs, kernel_variant variant);
    std::vector<float> tintara(const std::vector<uint32_t>& table, const std::vector<uint8_t>* strip, int sx,
                               int sy, int sw, int sh, float opacity, int mode, kernel_variant variant);
    // Downscales to each of the sizes (w, h).
    std::vector<std::vector<uint8_t>> compact(const std::vector<std::pair<int, int>>& sizes,
                                              kernel_variant variant);
    std::vector<uint8_t> compact(int w_small, int h_small, kernel_variant variant);

private:
    void run(const std::string& commands);
    std::filesystem::path m_dir;
    int m_w;
    int m_h;
};

// Equal bit for bit, except that any NaN matches any NaN.
testing::AssertionResult same_bits(const std::vector<float>& actual, const std::vector<float>& expected);
testing::AssertionResult same_bytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected);
