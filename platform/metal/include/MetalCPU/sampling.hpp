// Texture sampling for registered shader functions: filters, address modes and border colours of a sampler.
#pragma once

#include <Metal/MTLSampler.hpp>

#include "kernel.hpp"

namespace mtl_cpu {

// Samples level 0 at normalised (or pixel, per the sampler) coordinates; an unbound texture reads zeros.
float4 sample(const TextureView& texture, const SamplerDescription* sampler, float u, float v);
// Three-dimensional textures: trilinear or nearest over the slices.
float4 sample3d(const TextureView& texture, const SamplerDescription* sampler, float u, float v, float w);
// The texel at integer coordinates of level 0, edge-clamped.
float4 read_clamped(const TextureView& texture, int x, int y, int z = 0);

}  // namespace mtl_cpu
