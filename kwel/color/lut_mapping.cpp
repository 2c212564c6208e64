// The LUT object's look-ups of 8-bit pixels, RGBA copy, identity table, smoothing and .cube writer.
//
// The .cube writer's layout (an empty line first and between the parts), entries in table order:
//
//   TITLE "Identity"
//
//   LUT_3D_SIZE 17
//
//   0.000000 0.000000 0.000000
//   0.062500 0.000000 0.000000
//   ...                                    size^3 lines
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kwel/color/cube_parser.h"
#include "kwel/color/lut.h"
#include "kwel/color/smooth_lut.h"
#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"

namespace kwel::color {

namespace {

std::uint64_t entry(std::uint64_t size, std::uint64_t r, std::uint64_t g, std::uint64_t b) {
    return (size * b + g) * size + r;
}

// v x 255 limited to 0..255 and rounded half away from zero; NaN gives 0.
std::uint8_t to_byte_rounded(float v) {
    if (!(v > 0.0f)) return 0;
    if (v > 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// v limited to 0..255 and truncated; NaN gives 0.
std::uint8_t to_byte_truncated(float v) {
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

// Four floats in one vector register; arithmetic works lane by lane.
using float4 = float __attribute__((vector_size(16)));

// v truncated toward zero and kept in 8 bits: values beyond 0..255 wrap, as integer stores do.
std::uint8_t to_byte_wrapped(float v) {
    if (v >= 0.0f && v < 256.0f) return static_cast<std::uint8_t>(v);
    if (!std::isfinite(v)) return 0;
    const double limited = std::clamp(static_cast<double>(v), -1e15, 1e15);
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(limited) & 0xFF);
}

}  // namespace

bool lut::get_mapping_8_q(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r,
                          std::uint8_t& out_g, std::uint8_t& out_b) {
    if (size == 0 || table.size() < size * size * size * 3) return false;
    const auto index = [&](std::uint8_t c) {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(c * inv_step), size - 1);
    };
    const auto offset = std::min(3 * entry(size, index(r), index(g), index(b)), 3 * size * size * size - 3);
    out_r = to_byte_rounded(table[offset]);
    out_g = to_byte_rounded(table[offset + 1]);
    out_b = to_byte_rounded(table[offset + 2]);
    return true;
}

bool lut::get_mapping_8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r,
                        std::uint8_t& out_g, std::uint8_t& out_b) {
    if (size == 0 || step == 0 || table.size() < size * size * size * 3) return false;
    struct corner_pair {
        std::uint64_t upper, lower;
        float weight;
    };
    // Upper indices can point past the lattice for most sizes; they are limited to its last point.
    const auto split = [&](std::uint8_t c) {
        const unsigned x = std::min<unsigned>(c, 250);
        const unsigned rem = remainders[x];
        corner_pair p{};
        if (rem != 0) {
            p.upper = static_cast<std::uint64_t>(static_cast<float>(x + rem) * inv_step);
            p.lower = static_cast<std::uint64_t>(static_cast<float>(x - rem) * inv_step);
            p.weight = static_cast<float>(rem) / static_cast<float>(step);
        } else {
            p.upper = p.lower = static_cast<std::uint64_t>(static_cast<float>(x) * inv_step);
            p.weight = 1.0f;
        }
        p.upper = std::min(p.upper, size - 1);
        p.lower = std::min(p.lower, size - 1);
        return p;
    };
    const corner_pair pr = split(r), pg = split(g), pb = split(b);
    const float* u = &table[3 * entry(size, pr.upper, pg.upper, pb.upper)];
    const float* l = &table[3 * entry(size, pr.lower, pg.lower, pb.lower)];
    const auto blend = [](float upper, float lower, float w) {
        return to_byte_truncated(upper * 255.0f * w + (1.0f - w) * lower * 255.0f);
    };
    out_r = blend(u[0], l[0], pr.weight);
    out_g = blend(u[1], l[1], pg.weight);
    out_b = blend(u[2], l[2], pb.weight);
    return true;
}

lut::trilinear_axis lut::trilinear_position(std::uint8_t c, std::uint64_t size, std::uint64_t stride) {
    const float k = static_cast<float>(size - 1) / 255.0f;
    const float f = static_cast<float>(c) * k;  // 0..size-1, so truncation is the floor
    const auto whole = static_cast<std::uint32_t>(f);
    const std::uint64_t lower = std::min<std::uint64_t>(whole, size - 1);
    const bool last = c == 255 || lower + 1 >= size;
    return {static_cast<std::uint32_t>(lower * stride), static_cast<std::uint32_t>(last ? 0 : stride),
            f - static_cast<float>(whole)};
}

void lut::build_trilinear_axes() {
    trilinear_size = 0;
    if (size < 2 || size > k_cube_3d_max_size) return;
    const std::uint64_t strides[3] = {3, 3 * size, 3 * size * size};
    for (int axis = 0; axis < 3; ++axis)
        for (unsigned c = 0; c < 256; ++c)
            trilinear_axes[axis][c] = trilinear_position(static_cast<std::uint8_t>(c), size, strides[axis]);
    trilinear_size = size;
}

bool lut::get_mapping_8_3d(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r,
                           std::uint8_t& out_g, std::uint8_t& out_b) const {
    if (size < 2 || table.size() < size * size * size * 3) return false;
    // The positions come from recalculate; a size set without it gets them worked out here.
    trilinear_axis a[3];
    if (trilinear_size == size) {
        a[0] = trilinear_axes[0][r];
        a[1] = trilinear_axes[1][g];
        a[2] = trilinear_axes[2][b];
    } else {
        a[0] = trilinear_position(r, size, 3);
        a[1] = trilinear_position(g, size, 3 * size);
        a[2] = trilinear_position(b, size, 3 * size * size);
    }

    // The three channels of an entry go through the formula together, one per vector lane; each lane
    // does exactly the scalar operations in the same order, so the bytes are those of the formula.
    const float* c000 = table.data() + a[0].lower + a[1].lower + a[2].lower;
    const std::uint64_t dr = a[0].upper_step, dg = a[1].upper_step, db = a[2].upper_step;
    // Four floats are read per entry where the table goes on past the highest corner, else three.
    const bool wide = c000 + dr + dg + db + 4 <= table.data() + table.size();
    const auto corner = [wide](const float* p) {
        float4 v;
        if (wide)
            std::memcpy(&v, p, sizeof v);
        else
            v = float4{p[0], p[1], p[2], 0.0f};
        return v;
    };
    const float4 v000 = corner(c000), v100 = corner(c000 + dr), v010 = corner(c000 + dg),
                 v110 = corner(c000 + dr + dg), v001 = corner(c000 + db), v101 = corner(c000 + dr + db),
                 v011 = corner(c000 + dg + db), v111 = corner(c000 + dr + dg + db);
    const float fr = a[0].fraction, fg = a[1].fraction, fb = a[2].fraction;
    const float4 v = v000 + (v100 - v000) * fr + (v010 - v000) * fg + (v001 - v000) * fb +
                     (v110 - v010 - v100 + v000) * fr * fg + (v101 - v001 - v100 + v000) * fr * fb +
                     (v011 - v001 - v010 + v000) * fg * fb +
                     (v111 - v011 - v101 - v110 + v100 + v001 + v010 - v000) * fr * fg * fb;
    const float4 scaled = v * 255.0f;
    out_r = to_byte_wrapped(scaled[0]);
    out_g = to_byte_wrapped(scaled[1]);
    out_b = to_byte_wrapped(scaled[2]);
    return true;
}

std::vector<float>& lut::get_lut_data_rgba() {
    static std::vector<float> rgba;
    const std::uint64_t n = std::min<std::uint64_t>(size * size * size, table.size() / 3);
    rgba.resize(n * 4);
    for (std::uint64_t i = 0; i < n; ++i) {
        rgba[4 * i] = table[3 * i];
        rgba[4 * i + 1] = table[3 * i + 1];
        rgba[4 * i + 2] = table[3 * i + 2];
        rgba[4 * i + 3] = 1.0f;
    }
    return rgba;
}

void lut::release() {
    table.clear();
    size = 0;
}

bool lut::create_identity(std::uint32_t n) {
    if (n < k_cube_3d_min_size || n > k_cube_3d_max_size) {
        core::log()->error("lut::create_identity: size {} lies outside {}..{}", n, k_cube_3d_min_size,
                           k_cube_3d_max_size);
        return false;
    }
    size = n;
    recalculate();
    table.resize(static_cast<std::size_t>(n) * n * n * 3);
    const float last = static_cast<float>(n - 1);
    std::size_t i = 0;
    for (std::uint32_t b = 0; b < n; ++b)
        for (std::uint32_t g = 0; g < n; ++g)
            for (std::uint32_t r = 0; r < n; ++r) {
                table[i++] = static_cast<float>(r) / last;
                table[i++] = static_cast<float>(g) / last;
                table[i++] = static_cast<float>(b) / last;
            }
    return true;
}

void lut::smooth(float sigma_saturated, float sigma_neutral, float chroma_threshold, float range_sigma) {
    if (table.empty() || size == 0 || table.size() < size * size * size * 3) return;
    std::vector<float> smoothed(table.size(), 0.0f);
    smooth_lut(table.data(), smoothed.data(), static_cast<std::uint32_t>(size), 3, sigma_saturated,
               sigma_neutral, chroma_threshold, range_sigma);
    table = std::move(smoothed);
}

bool lut::save(const std::vector<float>& data, std::uint32_t size, const std::string& path,
               std::uint8_t channels, const std::string& title) {
    if (size == 0 || data.empty() || path.empty()) return false;
    const std::uint64_t stride = channels < 4 ? 3 : 4;
    if (data.size() < std::uint64_t{size} * size * size * stride) {
        core::log()->error("lut::save: {} floats are too few for size {}", data.size(), size);
        return false;
    }
    return save(data.data(), size, path, channels, title);
}

bool lut::save(const float* data, std::uint32_t size, const std::string& path, std::uint8_t channels,
               const std::string& title) {
    if (size == 0 || data == nullptr || path.empty()) return false;
    if (size > k_cube_3d_max_size) {
        core::log()->error("lut::save: size {} lies above {}", size, k_cube_3d_max_size);
        return false;
    }
    const std::size_t stride = channels < 4 ? 3 : 4;
    const std::size_t entries = static_cast<std::size_t>(size) * size * size;
    // A quote or line break in the title would end the TITLE line early and corrupt the file.
    std::string safe_title = title;
    for (char& c : safe_title)
        if (c == '"' || c == '\n' || c == '\r') c = ' ';
    std::string text = "\nTITLE \"" + safe_title + "\"\n\nLUT_3D_SIZE " + std::to_string(size) + "\n\n";
    text.reserve(text.size() + entries * 28);
    char line[192];  // three "%1.6f" values of any float fit
    for (std::size_t i = 0; i < entries; ++i) {
        const float* e = data + i * stride;
        const int n = std::snprintf(line, sizeof line, "%1.6f %1.6f %1.6f\n", e[0], e[1], e[2]);
        text.append(line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
    }
    std::string error;
    if (fs::write_file_atomic(path, text, 0644, false, &error)) return true;
    core::log()->error("lut::save: cannot write {}: {}", path, error);
    return false;
}

}  // namespace kwel::color
