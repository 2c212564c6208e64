// Texture description and the texture slot that the registry keeps beside the back end's GPU objects.
#pragma once

#include <atomic>
#include <cstdint>

#include "kwel/system/handles.h"

namespace MTL {
class Texture;
class SamplerState;
}  // namespace MTL

namespace kwel::system {

// Sampling filters of texture_desc::min_filter and mag_filter.
enum texture_filter : int32_t { filter_nearest = 0, filter_linear = 1 };

struct texture_desc {
    int32_t type = 0;  // 0 two-dimensional, 1 three-dimensional
    bool render_target = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;  // slices of a three-dimensional texture
    int32_t num_mipmaps = 1;
    int32_t reserved_0 = 1;  // carried, not interpreted
    int32_t reserved_1 = 0;  // carried; a difference counts as a change in update_texture
    texture::pixel_format pixel_format = texture::RGBA8Unorm;
    int32_t reserved_2 = 1;              // carried, not interpreted
    int32_t min_filter = filter_linear;  // a texture_filter
    int32_t mag_filter = filter_linear;
    int32_t wrap_u = 1;  // 0 repeat, 1 clamp to edge, 2 clamp to transparent black, 3 mirrored repeat
    int32_t wrap_v = 1;
    int32_t wrap_w = 1;  // three-dimensional textures only
    int32_t max_anisotropy = 1;
    bool depth_stencil = false;  // also a depth (32-bit float) + stencil (8-bit) target of the same size
    float min_lod = 0.0f;
    float max_lod = 1000.0f;
    const void* data = nullptr;  // tightly packed rows to upload; read during the call only
    uint64_t data_size = 0;      // 0: no upload
    bool double_buffered = true;
    const char* label = "";
    bool pooled = false;         // returns to the texture reuse pool on its last release
    void* iosurface = nullptr;   // an existing IOSurface to wrap
    bool use_iosurface = false;  // back by an IOSurface and release one reference of it with the texture
};

// One slot of the texture table.
struct texture_data {
    texture_desc desc;
    MTL::Texture* textures[2] = {nullptr, nullptr};  // without double-buffering both are the same object
    MTL::Texture* depth_stencil_texture = nullptr;
    MTL::SamplerState* sampler = nullptr;
    bool owns_textures = true;    // false: releasing the slot leaves the GPU texture objects alone
    texture linked_texture;       // holds one reference on it and releases it with this slot
    int32_t active_index = 0;     // the current one of textures
    uint64_t last_use_frame = 0;  // frame at which the texture went back into the reuse pool
    std::atomic<int32_t> ref_count{1};
};

// Bytes per pixel; 0 for none, the depth formats and values outside 1..39.
int texture_pixelformat_bytesize(texture::pixel_format format);

}  // namespace kwel::system
