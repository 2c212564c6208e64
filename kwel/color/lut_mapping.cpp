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

bool lut::get_mapping_8_3d(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r,
                           std::uint8_t& out_g, std::uint8_t& out_b) const {
    if (size < 2 || table.size() < size * size * size * 3) return false;
    const float k = static_cast<float>(size - 1) / 255.0f;
    struct axis {
        std::uint64_t lo, hi;
        float f;
    };
    const auto split = [&](std::uint8_t c) {
        const float f = static_cast<float>(c) * k;  // 0..size-1, so truncation is the floor
        const auto whole = static_cast<std::uint32_t>(f);
        axis a{};
        a.lo = std::min<std::uint64_t>(whole, size - 1);
        a.hi = c == 255 ? a.lo : std::min(a.lo + 1, size - 1);
        a.f = f - static_cast<float>(whole);
        return a;
    };
    const axis ar = split(r), ag = split(g), ab = split(b);
    // The eight corners, index bit 0 red, bit 1 green, bit 2 blue (0 lower, 1 upper).
    const std::uint64_t xs[2] = {ar.lo, ar.hi};
    const std::uint64_t ys[2] = {ag.lo * size, ag.hi * size};
    const std::uint64_t zs[2] = {ab.lo * size * size, ab.hi * size * size};
    const float* c[8];
    for (int i = 0; i < 8; ++i) c[i] = &table[3 * (xs[i & 1] + ys[(i >> 1) & 1] + zs[i >> 2])];
    const float fr = ar.f, fg = ag.f, fb = ab.f;
    std::uint8_t* outs[3] = {&out_r, &out_g, &out_b};
    for (int ch = 0; ch < 3; ++ch) {
        const float c000 = c[0][ch], c100 = c[1][ch], c010 = c[2][ch], c110 = c[3][ch], c001 = c[4][ch],
                    c101 = c[5][ch], c011 = c[6][ch], c111 = c[7][ch];
        const float v = c000 + (c100 - c000) * fr + (c010 - c000) * fg + (c001 - c000) * fb +
                        (c110 - c010 - c100 + c000) * fr * fg + (c101 - c001 - c100 + c000) * fr * fb +
                        (c011 - c001 - c010 + c000) * fg * fb +
                        (c111 - c011 - c101 - c110 + c100 + c001 + c010 - c000) * fr * fg * fb;
        *outs[ch] = to_byte_wrapped(v * 255.0f);
    }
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
