// The texture description and the texture slot record of the resource system.
#pragma once

#include <atomic>
#include <cstdint>

#include <IOSurface/IOSurface.hpp>

#include "kwel/system/handles.h"

namespace MTL {
class Texture;
class SamplerState;
}  // namespace MTL

namespace kwel::system {

struct texture_desc {
    std::int32_t type = 0;  // 0 two-dimensional, 1 three-dimensional
    bool render_target = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 1;
    std::int32_t num_mipmaps = 1;
    std::int32_t aux0 = 1;  // carried, not interpreted
    std::int32_t aux1 = 0;  // carried; a change counts as a new description
    texture::pixel_format pixel_format = texture::rgba8_unorm;
    std::int32_t aux2 = 1;  // carried, not interpreted
    std::int32_t min_filter = 1;
    std::int32_t mag_filter = 1;
    std::int32_t wrap_u = 1;
    std::int32_t wrap_v = 1;
    std::int32_t wrap_w = 1;
    std::int32_t max_anisotropy = 1;
    bool depth_stencil = false;
    float min_lod = 0.0f;
    float max_lod = 1000.0f;
    const void* data = nullptr;
    std::uint64_t data_size = 0;
    bool double_buffered = true;
    const char* label = "";
    bool pooled = false;
    IOSurfaceRef iosurface = nullptr;
    bool use_iosurface = false;
};

// One slot of the texture table: the description and the back end's GPU objects.
struct texture_data {
    texture_desc desc;
    MTL::Texture* textures[2] = {nullptr, nullptr};  // the second equals the first without double-buffering
    MTL::Texture* depth_stencil_texture = nullptr;
    MTL::SamplerState* sampler = nullptr;
    bool owns_textures = true;
    texture linked_texture;
    std::int32_t active_index = 0;
    std::uint64_t last_use_frame = 0;
    std::atomic<std::int32_t> ref_count{1};

    // Back to the state of a freshly taken slot.
    void reset();
};

// Bytes per pixel of a runtime pixel format; 0 for none, the depth formats and unknown values.
int texture_pixelformat_bytesize(texture::pixel_format format);

}  // namespace kwel::system
