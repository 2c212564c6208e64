// tintara-tool chart and raw-png: the built-in test chart as a raw float RGBA picture in the OFX host's
// layout (row 0 at the bottom), and such pictures as PNG files.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "kwel/fs/safe_file.h"
#include "test_chart.h"

namespace {

// Two commands share one picture layout: float RGBA, 16 bytes a pixel, bottom row first. The chart
// command computes the pixels, writes them raw and can add a PNG; the raw-png command reads such a
// file back and only converts it. Both go through read_options, which fills a vector of values in
// the order of the names it is given, and through write_png, which turns the rows over.
constexpr const char* k_chart_usage = "chart --size WxH -o FILE.raw [--png FILE.png]";
constexpr const char* k_png_usage = "raw-png --size WxH --in FILE.raw -o FILE.png";

bool parse_size(const std::string& text, int& w, int& h) {
    // The text is split at the first "x", so "64x48" gives "64" and "48". The caller's w and h are
    // set only once both numbers have passed their ranges.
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
    // Widening the width first makes the whole product size_t arithmetic; in int, 32768 x 32768 x
    // 3 would overflow.
    std::vector<unsigned char> rgb8(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // PNG rows start at the top, so output row 0 takes the last input row: with h = 4, y = 0
        // reads row 3 and y = 3 reads row 0.
        const float* in = &pixels[static_cast<size_t>(h - 1 - y) * w * 4];
        unsigned char* out = &rgb8[static_cast<size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x, in += 4, out += 3) {
            // Alpha is skipped: in moves by 4 and out by 3. Adding 0.5 before the cast rounds to
            // nearest, so 0.5 gives 128. fmax returns its other argument for a NaN, which
            // therefore becomes 0.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<unsigned char>(std::fmin(std::fmax(in[c], 0.0f), 1.0f) * 255.0f + 0.5f);
        }
    }
    return stbi_write_png(path.c_str(), w, h, 3, rgb8.data(), w * 3) != 0;
}

int fail(const std::string& message) {
    return tool::runtime_error(message);
}

// Reads "--name value" pairs into `values` and checks --size and the required names; the exit status of a
// usage error when something is wrong.
std::optional<int> read_options(const tool::arguments& args, std::initializer_list<const char*> names,
                                std::initializer_list<const char*> required, std::vector<std::string>& values,
                                int& w, int& h) {
    // An option that is not given stays an empty string, which is how the callers and the check
    // for required names see it as absent.
    values.assign(names.size(), {});
    for (size_t i = 0; i < args.size(); i += 2) {
        // k ends as the position of the matching name, or as names.size() when none matches. A
        // repeated option overwrites its earlier value.
        size_t k = 0;
        for (const char* name : names) {
            if (args[i] == name) break;
            ++k;
        }
        if (k == names.size()) return tool::usage_error("unknown option \"" + args[i] + "\"");
        if (i + 1 >= args.size()) return tool::usage_error("missing value for " + args[i]);
        values[k] = args[i + 1];
    }
    size_t k = 0;
    for (const char* name : names) {
        for (const char* needed : required)
            if (values[k].empty() && std::strcmp(name, needed) == 0)
                return tool::usage_error(std::string("missing ") + name);
        ++k;
    }
    // The size is taken from values[0], so every caller must list "--size" first.
    if (!parse_size(values[0], w, h))
        return tool::bad_value("--size", "WxH with W 1..32768 and H 2..32768", values[0]);
    return std::nullopt;
}

int run_chart(const tool::arguments& args) {
    std::vector<std::string> v;
    int w = 0, h = 0;
    if (const auto status = read_options(args, {"--size", "-o", "--png"}, {"--size", "-o"}, v, w, h))
        return *status;
    std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
            // The picture is stored from the bottom while the chart is asked for with the row
            // turned over: with h = 4, row 0 stores the chart's y = 3.
            const tool::rgb c = tool::chart_pixel(x, h - 1 - row, w, h);
            float* p = &pixels[(static_cast<size_t>(row) * w + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 1.0f;
        }
    }
    std::string error;
    // pixels.size() counts floats, so times 4 is the byte count: 64x48 has 12288 floats and 49152
    // bytes. The raw file comes first and stays in place if the PNG then fails.
    if (!kwel::fs::write_file_atomic(v[1], pixels.data(), pixels.size() * 4, 0644, false, &error))
        return fail(error);  // names the file and the reason
    if (!v[2].empty() && !write_png(v[2], pixels, w, h)) return fail("cannot write " + v[2]);
    return 0;
}

int run_raw_png(const tool::arguments& args) {
    std::vector<std::string> v;
    int w = 0, h = 0;
    if (const auto status = read_options(args, {"--size", "--in", "-o"}, {"--size", "--in", "-o"}, v, w, h))
        return *status;
    std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
    std::string bytes, error;
    // The limit is one byte above the expected size, which leaves room to tell a longer file from
    // an exact one.
    if (!kwel::fs::read_regular_file(v[1], bytes, {pixels.size() * 4 + 1}, &error))
        return fail("cannot read " + v[1] + ": " + error);
    // The memcpy below relies on this equality, as it copies bytes.size() bytes into a buffer
    // sized from --size.
    if (bytes.size() != pixels.size() * 4) return fail(v[1] + " is not a " + v[0] + " float RGBA picture");
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    if (!write_png(v[2], pixels, w, h)) return fail("cannot write " + v[2]);
    return 0;
}

std::string chart_details() {
    return "Writes the built-in test chart (grey ramp over colour patches and a skin tone) as raw float "
           "RGBA,\n"
           "row 0 at the bottom.\n"
           "  --size WxH       W 1..32768, H 2..32768 (required)\n"
           "  -o FILE.raw      the raw picture (required)\n"
           "  --png FILE.png   the same picture as an 8-bit PNG\n";
}

std::string png_details() {
    return "Writes a raw float RGBA picture (row 0 at the bottom) as an 8-bit PNG, channels clamped to "
           "0..1.\n"
           "  --size WxH       W 1..32768, H 2..32768 (required)\n"
           "  --in FILE.raw    the raw picture, W x H x 16 bytes (required)\n"
           "  -o FILE.png      (required)\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(chart, "chart", k_chart_usage, run_chart, chart_details);
TINTARA_TOOL_COMMAND(raw_png, "raw-png", k_png_usage, run_raw_png, png_details);
