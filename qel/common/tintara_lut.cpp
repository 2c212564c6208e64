// Bakes the preset into ".cube" and Panasonic ".vlt" 3D LUT text through the packed colour table.
//
// .cube, N points per axis (an empty line first and between the parts), red changing fastest:
//
//   TITLE "Tintara Generated LUT (https://tintara.example)"
//
//   LUT_3D_SIZE 64
//
//   0.0000 0.0000 0.0000
//   0.6275 0.0000 0.0000
//   ...                                    N^3 lines
//
// .vlt, always 17 points per axis, levels 0..4095:
//
//   # panasonic vlt file version 1.0
//   # source vlt file ""
//   LUT_3D_SIZE 17
//
//   0 0 0
//   255 0 0
//   ...                                    4913 lines
#include "qel/common/tintara_lut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kwel/core/float_conv.h"
#include "kwel/core/logger.h"
#include "kwel/core/text_file.h"
#include "qel/common/tintara.h"

namespace qel {

namespace {

constexpr const char* k_product_web_address = "https://tintara.example";
constexpr int k_vlt_min_alpha = 15;  // below this coverage a .vlt point keeps the input colour

using packed_table = std::array<std::uint32_t, 1024>;

// Each export builds its own packed table, so that engines may export on several threads at once.
packed_table build_packed_table(tintara& engine, const tintara_settings& settings) {
    packed_table table{};
    engine.process(settings, table.data());
    return table;
}

struct bytes {
    unsigned r, g, b, a;
};
bytes unpack(std::uint32_t entry) {
    return {entry >> 24, (entry >> 16) & 0xFF, (entry >> 8) & 0xFF, entry & 0xFF};
}

bytes entry_for(const packed_table& table, int mode, float r, float g, float b) {
    return unpack(table[lut_entry_index(lut_signal(mode, r, g, b))]);
}

// Calls point(k, j, i) for an n-point lattice with red fastest, then green, then blue.
template <typename Point>
void for_each_lattice_point(int n, Point&& point) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) point(k, j, i);
}

void append_line(std::string& text, const char* format, auto... values) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, format, values...);
    text.append(line, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1)));
}

bool write_text(const std::string& text, const std::string& path, const char* operation) {
    if (text.empty()) return false;
    if (kwel::core::string_utils::save_file(text, path)) return true;
    kwel::core::log()->error("{} cannot write {}", operation, path);
    return false;
}

}  // namespace

float lut_signal(int mode, float r, float g, float b) {
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float d = max - min;
    switch (mode) {
        case luminosity_mode:
        case hdr_mode:
            return 0.2126f * r + 0.7152f * g + 0.0722f * b;
        case saturation_mode:
            if (d == 0.0f) return 0.0f;
            return (max + min) / 2.0f > 0.5f ? d / (max + min) : d / (2.0f - max - min);
        case saturation_2_mode:
            if (d == 0.0f) return 0.0f;
            return d / (1.0f - std::fabs(max + min - 1.0f));
        case hue_mode: {
            if (d == 0.0f) return 0.0f;
            float h = max == r ? (g - b) / d : max == g ? (b - r) / d + 2.0f : (r - g) / d + 4.0f;
            h /= 6.0f;
            return h < 0.0f ? h + 1.0f : h;
        }
        default:
            return 0.0f;
    }
}

int lut_entry_index(float signal) {
    return truncate_clamped(signal * 1024.0f, 0, 1023);
}

std::string tintara::generate_lut_cube(const tintara_settings& settings, int n) {
    if (n < k_cube_min_size || n > k_cube_max_size) {
        kwel::core::log()->error("tintara::generate_lut_cube size {} lies outside {}..{}", n, k_cube_min_size,
                                 k_cube_max_size);
        return {};
    }
    const auto table = build_packed_table(*this, settings);
    std::string text;
    text.reserve(64 + static_cast<std::size_t>(n) * n * n * 21);
    text += "\nTITLE \"Tintara Generated LUT (";
    text += k_product_web_address;
    text += ")\"\n\n";
    append_line(text, "LUT_3D_SIZE %d\n\n", n);
    const float step = static_cast<float>(n - 1);
    for_each_lattice_point(n, [&](int k, int j, int i) {
        const float r = k / step, g = j / step, b = i / step;
        const auto e = entry_for(table, settings.mode, r, g, b);
        if (e.a == 0)
            append_line(text, "%.4f %.4f %.4f\n", r, g, b);
        else
            append_line(text, "%.4f %.4f %.4f\n", e.r / 255.0f, e.g / 255.0f, e.b / 255.0f);
    });
    return text;
}

std::string tintara::generate_lut_vlt(const tintara_settings& settings, int size) {
    // The header must describe the data, and the data always has 17 points per axis.
    if (size != k_vlt_size) {
        kwel::core::log()->error("tintara::generate_lut_vlt size {}: .vlt files have {} points", size,
                                 k_vlt_size);
        return {};
    }
    static constexpr std::array<int, k_vlt_size> levels = {
        0, 255, 511, 767, 1023, 1279, 1535, 1791, 2047, 2303, 2559, 2815, 3071, 3327, 3583, 3839, 4095};
    const auto level = [](unsigned byte) { return levels[std::min(16u, byte / 15)]; };
    const auto table = build_packed_table(*this, settings);
    std::string text = "# panasonic vlt file version 1.0\n# source vlt file \"\"\n";
    append_line(text, "LUT_3D_SIZE %d\n\n", size);
    for_each_lattice_point(k_vlt_size, [&](int k, int j, int i) {
        const auto e = entry_for(table, settings.mode, k / 16.0f, j / 16.0f, i / 16.0f);
        if (e.a < k_vlt_min_alpha)
            append_line(text, "%d %d %d\n", levels[k], levels[j], levels[i]);
        else
            append_line(text, "%d %d %d\n", level(e.r), level(e.g), level(e.b));
    });
    return text;
}

bool tintara::save_lut(const std::string& path, const tintara_settings& settings, int n) {
    return write_text(generate_lut_cube(settings, n), path, "tintara::save_lut");
}

bool tintara::save_lut_vlt(const std::string& path, const tintara_settings& settings, int size) {
    return write_text(generate_lut_vlt(settings, size), path, "tintara::save_lut_vlt");
}

}  // namespace qel
