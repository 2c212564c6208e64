// tintara-tool chart and raw-png: the built-in test chart as a raw float RGBA picture in the OFX host's
// layout (row 0 at the bottom), and such pictures as PNG files.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "test_chart.h"

namespace {

constexpr const char* k_chart_usage = "chart --size WxH -o FILE.raw [--png FILE.png]";
constexpr const char* k_png_usage = "raw-png --size WxH --in FILE.raw -o FILE.png";

bool parse_size(const std::string& text, int& w, int& h) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const auto width = tool::parse_integer(text.substr(0, x));
    const auto height = tool::parse_integer(text.substr(x + 1));
    if (!width || !height || *width < 1 || *height < 2 || *width > 32768 || *height > 32768) return false;
    w = static_cast<int>(*width);
    h = static_cast<int>(*height);
    return true;
}

// A float RGBA picture, row 0 at the bottom, as 8-bit RGB rows from the top; channels clamped and rounded.
bool write_png(const std::string& path, const std::vector<float>& pixels, int w, int h) {
    std::vector<unsigned char> rgb8(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const float* in = &pixels[static_cast<size_t>(h - 1 - y) * w * 4];
        unsigned char* out = &rgb8[static_cast<size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x, in += 4, out += 3) {
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<unsigned char>(std::fmin(std::fmax(in[c], 0.0f), 1.0f) * 255.0f + 0.5f);
        }
    }
    return stbi_write_png(path.c_str(), w, h, 3, rgb8.data(), w * 3) != 0;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "tintara-tool: %s\n", message.c_str());
    return 1;
}

// Reads "--name value" pairs; false on an unknown name or a missing value.
bool read_options(const tool::arguments& args, std::initializer_list<const char*> names,
                  std::vector<std::string>& values) {
    values.assign(names.size(), {});
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return false;
        size_t k = 0;
        for (const char* name : names) {
            if (args[i] == name) break;
            ++k;
        }
        if (k == names.size()) return false;
        values[k] = args[i + 1];
    }
    return true;
}

int run_chart(const tool::arguments& args) {
    std::vector<std::string> v;
    int w = 0, h = 0;
    if (!read_options(args, {"--size", "-o", "--png"}, v) || !parse_size(v[0], w, h) || v[1].empty())
        return tool::usage_error(std::string("usage: ") + k_chart_usage);
    std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
            const tool::rgb c = tool::chart_pixel(x, h - 1 - row, w, h);
            float* p = &pixels[(static_cast<size_t>(row) * w + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 1.0f;
        }
    }
    std::ofstream out(v[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
    if (!out) return fail("cannot write " + v[1]);
    if (!v[2].empty() && !write_png(v[2], pixels, w, h)) return fail("cannot write " + v[2]);
    return 0;
}

int run_raw_png(const tool::arguments& args) {
    std::vector<std::string> v;
    int w = 0, h = 0;
    if (!read_options(args, {"--size", "--in", "-o"}, v) || !parse_size(v[0], w, h) || v[1].empty() ||
        v[2].empty())
        return tool::usage_error(std::string("usage: ") + k_png_usage);
    std::ifstream in(v[1], std::ios::binary);
    if (!in) return fail("cannot read " + v[1]);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
    if (bytes.size() != pixels.size() * 4) return fail(v[1] + " is not a " + v[0] + " float RGBA picture");
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    if (!write_png(v[2], pixels, w, h)) return fail("cannot write " + v[2]);
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(chart, "chart", k_chart_usage, run_chart);
TINTARA_TOOL_COMMAND(raw_png, "raw-png", k_png_usage, run_raw_png);
