// Test inputs for the kernels and the bit-exact comparison with the numpy reference.
#include "kernel_check.h"

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The number of cases in edge_pixel(), its default included. A new case there needs a higher count
// here, or no row will use it.
constexpr int k_edge_rows = 5;

template <typename T>
void write_file(const fs::path& path, const std::vector<T>& data) {
    // Raw floats or integers in host byte order with no header, so the reader must get the
    // dimensions another way; kernel_reference passes them on the command line.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(T)));
}

template <typename T>
std::vector<T> read_file(const fs::path& path, size_t count) {
    std::vector<T> data(count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count * sizeof(T)));
    // A missing or short file gives an empty vector instead of zeros, so a later same_bits() or
    // same_bytes() reports differing sizes and cannot match by chance.
    if (static_cast<size_t>(in.gcount()) != count * sizeof(T)) data.clear();
    return data;
}

// Edge row k (0..4) at pixel x, as RGB.
void edge_pixel(int k, int x, float* p) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    static const float specials[8] = {0.0f, 1.0f, inf, -inf, nan, -0.0f, 1.0000001f, 0.99999994f};
    // Pixel 0 gives 0, pixel 1023 gives exactly 1, and pixel 1024 starts again at 0. A frame
    // narrower than 1024 pixels therefore reaches just the lower levels.
    const float boundary = static_cast<float>(x % 1024) / 1023.0f;
    switch (k) {
        case 0:  // grey exactly on each entry's level
            p[0] = p[1] = p[2] = boundary;
            break;
        case 1:  // grey one step either side of it
            // Even pixels go up and odd pixels down by one representable float. Pixel 0 becomes
            // the smallest positive denormal, and pixel 1023 the float just below 1.
            p[0] = p[1] = p[2] = std::nextafter(boundary, x % 2 ? -inf : inf);
            break;
        case 2:  // every combination of the special values
            // The pixel number is read as three octal digits, one per channel, so all 512
            // combinations need a width of at least 512. Pixel 74 is 1*64 + 1*8 + 2, which gives
            // red infinity, green 1 and blue 1.
            p[0] = specials[x % 8];
            p[1] = specials[(x / 8) % 8];
            p[2] = specials[(x / 64) % 8];
            break;
        case 3:  // lightness 0.5 with a saturation on each entry's level
            // The largest and smallest channels add up to 1, which keeps the lightness at 0.5, and
            // their difference is the saturation. For boundary 1 the pixel is (1, 0.5, 0), for
            // boundary 0 it is mid grey.
            p[0] = 0.5f + boundary * 0.5f;
            p[1] = 0.5f;
            p[2] = 0.5f - boundary * 0.5f;
            break;
        default:  // black, white and pure primaries
            p[0] = x % 4 == 1 ? 1.0f : 0.0f;
            p[1] = x % 4 >= 2 ? 1.0f : 0.0f;
            p[2] = x % 4 == 3 ? 1.0f : 0.0f;
            break;
    }
}

}  // namespace

test_frame make_test_frame(int w, int h, uint32_t seed) {
    // The cast comes first so that the whole product is computed in size_t and not in int.
    test_frame frame{w, h, std::vector<float>(static_cast<size_t>(w) * h * 4)};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.2f, 1.3f);
    for (float& v : frame.pixels) v = value(random);
    // The edge rows go in from the top and, mirrored, from the bottom, replacing random values.
    // Ten rows are needed to hold both sets and more than ten to keep random ones. With h = 8, k =
    // 3 and k = 4 both write rows 3 and 4, and the later k = 4 stays.
    for (int k = 0; k < k_edge_rows && k < h; ++k) {
        for (int x = 0; x < w; ++x) {
            edge_pixel(k, x, &frame.pixels[(static_cast<size_t>(k) * w + x) * 4]);
            edge_pixel(k, x, &frame.pixels[(static_cast<size_t>(h - 1 - k) * w + x) * 4]);
        }
    }
    return frame;
}

std::vector<uint32_t> make_test_table() {
    static const uint32_t coverage[6] = {255, 0, 128, 37, 254, 1};
    std::vector<uint32_t> table(1024);
    for (uint32_t i = 0; i < 1024; ++i) {
        // Red is in the top byte and coverage in the lowest. Entry 1 has r = 10, g = 13 >> 2 = 3,
        // b = 254 and coverage 0, packed as 0x0A03FE00. The factor 7 is odd, so red passes through
        // all 256 values.
        const uint32_t r = (i * 7 + 3) & 255, g = ((i * 13) >> 2) & 255, b = 255 - (i & 255);
        table[i] = r << 24 | g << 16 | b << 8 | coverage[i % 6];
    }
    return table;
}

std::vector<uint8_t> make_test_strip(int w, int h, uint32_t seed) {
    std::vector<uint8_t> strip(static_cast<size_t>(w) * h * 4);
    std::mt19937 random(seed);
    // The raw generator output is used without a distribution, because the standard fixes the
    // sequence of mt19937 but not that of its distributions. A seed thus gives the same strip with
    // every standard library.
    for (uint8_t& v : strip) v = static_cast<uint8_t>(random() & 255);
    return strip;
}

kernel_reference::kernel_reference(const test_frame& frame) : m_w(frame.w), m_h(frame.h) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running side by side apart. Within one process the name
    // depends on the test alone, so a test must not have two references alive at once: the second
    // would empty the first one's folder. Outside a running test, as in suite set-up, there is no
    // test info and "suite" is used.
    m_dir = fs::path(testing::TempDir()) / ("kernel_reference_" + std::to_string(getpid()) + "_" +
                                            (test ? std::string(test->name()) : std::string("suite")));
    fs::remove_all(m_dir);
    // Creates parent folders as well, since the name of a parameterised test contains a slash, as
    // in "Name/0".
    fs::create_directories(m_dir);
    write_file(m_dir / "frame.f32", frame.pixels);
}

kernel_reference::~kernel_reference() {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the test process.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

void kernel_reference::run(const std::string& commands) {
    const std::string command = std::string(TINTARA_PYTHON) + " " + TINTARA_SOURCE_DIR +
                                "/tests/ofx/processing/kernel_reference.py " + commands;
    // ASSERT_EQ returns from this function alone, which is why it is void. The callers carry on
    // and read the result files, and those that were not written come back as empty vectors.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::vector<float>> kernel_reference::tintara(const std::vector<tintara_job>& jobs,
                                                          kernel_variant variant) {
    std::ostringstream commands;
    // Nine significant digits are enough to restore any float exactly, so the reference works with
    // the same opacity as the kernel.
    commands.precision(9);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const tintara_job& job = jobs[i];
        const std::string n = std::to_string(i);
        write_file(m_dir / ("table" + n + ".u32"), *job.table);
        if (job.strip) write_file(m_dir / ("strip" + n + ".u8"), *job.strip);
        // Jobs are joined with " + " into one command line, and the index in the file names keeps
        // their data apart. Streaming a path puts it in double quotes, so a folder with spaces
        // survives the shell.
        commands << (i ? " + " : "") << "tintara " << m_dir / "frame.f32" << ' ' << m_w << ' ' << m_h << ' '
                 << m_dir / ("table" + n + ".u32") << ' ';
        if (job.strip)
            commands << m_dir / ("strip" + n + ".u8");
        else
            commands << '-';
        commands << ' ' << job.sx << ' ' << job.sy << ' ' << job.sw << ' ' << job.sh << ' ' << job.opacity
                 << ' ' << job.mode << ' ' << (variant == kernel_variant::metal ? "metal" : "opencl") << ' '
                 << m_dir / ("tintara" + n + ".f32");
    }
    run(commands.str());
    std::vector<std::vector<float>> results;
    for (size_t i = 0; i < jobs.size(); ++i) {
        results.push_back(read_file<float>(m_dir / ("tintara" + std::to_string(i) + ".f32"),
                                           static_cast<size_t>(m_w) * m_h * 4));
    }
    return results;
}

std::vector<float> kernel_reference::tintara(const std::vector<uint32_t>& table,
                                             const std::vector<uint8_t>* strip, int sx, int sy, int sw,
                                             int sh, float opacity, int mode, kernel_variant variant) {
    // There is one result per job even when the run failed, so at(0) does not throw; the vector is
    // then empty.
    return tintara({tintara_job{&table, strip, sx, sy, sw, sh, opacity, mode}}, variant).at(0);
}

std::vector<std::vector<uint8_t>> kernel_reference::compact(const std::vector<std::pair<int, int>>& sizes,
                                                            kernel_variant variant) {
    std::ostringstream commands;
    for (size_t i = 0; i < sizes.size(); ++i) {
        commands << (i ? " + " : "") << "compact " << m_dir / "frame.f32" << ' ' << m_w << ' ' << m_h << ' '
                 << sizes[i].first << ' ' << sizes[i].second << ' '
                 << (variant == kernel_variant::metal ? "metal" : "opencl") << ' '
                 << m_dir / ("compact" + std::to_string(i) + ".u8");
    }
    run(commands.str());
    std::vector<std::vector<uint8_t>> results;
    for (size_t i = 0; i < sizes.size(); ++i) {
        results.push_back(read_file<uint8_t>(m_dir / ("compact" + std::to_string(i) + ".u8"),
                                             static_cast<size_t>(sizes[i].first) * sizes[i].second * 4));
    }
    return results;
}

std::vector<uint8_t> kernel_reference::compact(int w_small, int h_small, kernel_variant variant) {
    return compact({{w_small, h_small}}, variant).at(0);
}

testing::AssertionResult same_bits(const std::vector<float>& actual, const std::vector<float>& expected) {
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
    }
    size_t mismatches = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // NaNs are matched first because their sign and payload bits may differ between
        // implementations. For everything else the bits are compared, so -0.0 and 0.0 count as
        // different although == calls them equal.
        const bool both_nan = std::isnan(actual[i]) && std::isnan(expected[i]);
        if (!both_nan && std::bit_cast<uint32_t>(actual[i]) != std::bit_cast<uint32_t>(expected[i])) {
            if (mismatches++ == 0) first = i;
        }
    }
    if (mismatches == 0) return testing::AssertionSuccess();
    // With four floats per pixel, float 10 is reported as pixel 2, channel 2.
    return testing::AssertionFailure()
           << mismatches << " floats differ; first at float " << first << " (pixel " << first / 4
           << ", channel " << first % 4 << "): " << actual[first] << " vs " << expected[first];
}

testing::AssertionResult same_bytes(const std::vector<uint8_t>& actual,
                                    const std::vector<uint8_t>& expected) {
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
    }
    size_t mismatches = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // The counter moves only when the bytes differ, and its old value is 0 just once, so first
        // keeps the earliest mismatch.
        if (actual[i] != expected[i] && mismatches++ == 0) first = i;
    }
    if (mismatches == 0) return testing::AssertionSuccess();
    // Without the int conversion the bytes would be printed as characters.
    return testing::AssertionFailure() << mismatches << " bytes differ; first at byte " << first << ": "
                                       << int(actual[first]) << " vs " << int(expected[first]);
}
