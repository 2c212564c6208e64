// Whether the coding program's texture coordinates lie on the frame's texel centres, pixel by pixel or
// proven for a whole span from the rasteriser's statements.
#include "remote/texel_centres.h"

#include <MetalCPU/vector_clones.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qel::shaders {

// Every pixel is checked, without an early exit or a branch, so that the loop runs on vector registers.
TINTARA_VECTOR_CLONES bool on_centres(const float* u, const float* v, int n, float w, float h, int x0,
                                      float y) {
    int on = 1;
    for (int i = 0; i < n; ++i) {
        const float dx = std::fabs(u[i] * w - 0.5f - float(x0 + i));
        const float dy = std::fabs(v[i] * h - 0.5f - y);
        on &= int(dx < 1e-3f) & int(dy < 1e-3f);
    }
    return on != 0;
}

// The statement's line is exact and affine in i, so its ends bound its distances from the centres; each
// float operation of the check moves its result by at most half an ulp of the result's magnitude.
bool proven_on_centres(const mtl_cpu::VaryingBound& b, int n, float size, int first, int advance) {
    if (!(b.error >= 0.0) || n < 1) return false;
    const double w = size, last = b.start + b.step * (n - 1);
    const double d0 = b.start * w - 0.5 - first, d1 = last * w - 0.5 - (first + double(advance) * (n - 1));
    const double low = std::min(b.start, last) - b.error, high = std::max(b.start, last) + b.error;
    const double product = std::max(std::fabs(low), std::fabs(high)) * w;
    const double e_product = mtl_cpu::float_rounding_bound(product);  // value * size
    // Less a half is exact from a quarter up to 2^23, where the half is a multiple of the ulp.
    const bool exact_half = low * w - e_product >= 0.25 && product < 0x1p23;
    const double e_half = exact_half ? 0.0 : mtl_cpu::float_rounding_bound(product + e_product + 0.5);
    const double distance = std::max(std::fabs(d0), std::fabs(d1)) + b.error * w + e_product + e_half;
    // Room for the line's ends evaluated in double.
    const double slack = 0x1p-40 * (product + std::fabs(double(first)) + n);
    return distance + mtl_cpu::float_rounding_bound(distance) + slack < double(1e-3f);
}

const std::uint8_t* centred_texels(const mtl_cpu::FragmentSpan& s) {
    const mtl_cpu::TextureView& image = s.arguments->textures[0];
    const int n = s.count;
    if (!image.valid() || image.format != MTL::PixelFormatRGBA8Unorm) return nullptr;
    const auto& level = image.levels[0];
    // The texel of the first pixel, then every pixel's coordinates against their texels.
    const int y = static_cast<int>(std::lround(s.varyings[1][0] * float(level.height) - 0.5f));
    const int x0 = static_cast<int>(std::lround(s.varyings[0][0] * float(level.width) - 0.5f));
    if (!(y >= 0 && y < int(level.height) && x0 >= 0 && x0 + n <= int(level.width))) return nullptr;
    const bool proven = proven_on_centres(s.bounds[0], n, float(level.width), x0, 1) &&
                        proven_on_centres(s.bounds[1], n, float(level.height), y, 0);
    // Unproven, a span with first values only is declined: the rasteriser fills in the rest and asks again.
    if (!proven && (s.first_values_only || !on_centres(s.varyings[0], s.varyings[1], n, float(level.width),
                                                       float(level.height), x0, float(y))))
        return nullptr;
    return reinterpret_cast<const std::uint8_t*>(level.data + std::size_t(y) * level.row_pitch) +
           std::size_t(x0) * 4;
}

}  // namespace qel::shaders
