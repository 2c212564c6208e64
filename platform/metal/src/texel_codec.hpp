// Per-format texel readers and writers chosen once per draw or sample, with fast paths for the common formats.
#pragma once

#include <cstddef>

#include <Metal/MTLPixelFormat.hpp>
#include <MetalCPU/pixel_formats.hpp>

namespace mtl_cpu {

using TexelDecoder = void (*)(const std::byte* texel, float4& out);
using TexelEncoder = void (*)(const float4& value, std::byte* texel);

// Never null: formats without a fast path go through decode_texel / encode_texel of their format.
TexelDecoder texel_decoder(MTL::PixelFormat format);
TexelEncoder texel_encoder(MTL::PixelFormat format);

}  // namespace mtl_cpu
