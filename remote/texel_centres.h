// Whether the coding program's texture coordinates lie on the frame's texel centres: the pass drawn at the
// frame's own size, where the linear sample of a pixel is its texel.
#pragma once

#include <cstdint>

#include <MetalCPU/render.hpp>

namespace qel::shaders {

// Whether every pixel i of n lies on its texel centre x0 + i, y of a w x h texture at texture coordinates
// u[i], v[i]: |u[i] * w - 0.5f - float(x0 + i)| and |v[i] * h - 0.5f - y| below 1e-3f, in float.
bool on_centres(const float* u, const float* v, int n, float w, float h, int x0, float y);

// True where the rasteriser's statement about a coordinate proves that on_centres's check of it passes at
// every pixel i of n: |value_i * size - 0.5f - float(first + advance * i)| < 1e-3f, advance 1 along the
// texture's width and 0 down its height. False where the statement cannot tell (or there is none).
bool proven_on_centres(const mtl_cpu::VaryingBound& bound, int n, float size, int first, int advance);

// The RGBA8 texels of texture 0 under the span when each of its coordinates (varyings 0 and 1) lies on a
// texel centre; null otherwise (another format, coordinates off the centres or beyond the texture, or not
// proven for a span with first values only).
const std::uint8_t* centred_texels(const mtl_cpu::FragmentSpan& s);

}  // namespace qel::shaders
