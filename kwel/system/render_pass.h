// Render pass descriptions of the render system: a full-target pass, a geometry pass and the built-in passes.
#pragma once

#include <cstdint>

#include "kwel/system/handles.h"

namespace MTL {
class CommandBuffer;
}

namespace kwel::system {

// What a pass does first with its target (load_action).
enum pass_load_action : int32_t { load_action_clear = 0, load_action_load = 1, load_action_dont_care = 2 };
// Where a full-target pass's vertices come from (vertex_mode).
enum pass_vertex_mode : int32_t { vertex_mode_quad = 0, vertex_mode_point_grid = 1 };
// How a blending pass mixes with its target (blend_mode); any value but alpha-over adds.
enum pass_blend_mode : int32_t { blend_mode_alpha_over = 0, blend_mode_additive = 1 };
// The downsample pass's filters (filter_type); any value not listed samples bilinearly.
enum downsample_filter : int32_t {
    downsample_nearest = 0,
    downsample_bilinear = 1,
    downsample_bicubic = 2,
    downsample_lanczos3 = 3,
    downsample_blackman4 = 4,
    downsample_sharpen = 5
};

struct render_pass_input {
    int32_t slot = -1;  // image slot of the shader; the list ends at the first negative slot
    ::kwel::system::texture texture;
};

struct render_pass_uniform {
    const void* data = nullptr;
    uint64_t size = 0;  // 0: nothing bound at this index
};

struct render_pass_desc {
    enum pass_primitive : int32_t { TriangleStrip = 0, Triangles = 1, LineStrip = 2, Points = 3 };

    texture target;
    ::kwel::system::shader shader;
    int32_t width = 0, height = 0;            // 0 or less: the target's size
    int32_t grid_width = 0, grid_height = 0;  // 0 or less: width and height
    float viewport[4] = {0, 0, 0, 0};         // x, y, width, height; all 0: the whole pass
    int32_t load_action = load_action_clear;  // a pass_load_action
    float clear_color[4] = {0, 0, 0, 0};
    bool depth_test = false;
    bool stencil_test = false;
    uint8_t stencil_ref = 0;
    render_pass_input inputs[16];
    render_pass_uniform uniforms[16];
    int32_t vertex_mode = vertex_mode_quad;  // a pass_vertex_mode
    pass_primitive primitive = TriangleStrip;
    bool blend = false;
    int32_t blend_mode = blend_mode_alpha_over;    // a pass_blend_mode
    MTL::CommandBuffer* command_buffer = nullptr;  // null: the frame's main command buffer
    bool vertex_buffer = false;                    // the quad or grid comes from a vertex buffer
    const char* label = nullptr;
};

struct render_pass_geom_desc {
    texture target;
    ::kwel::system::shader shader;  // 0: the built-in geometry program
    int32_t width = 0, height = 0;
    float viewport[4] = {0, 0, 0, 0};
    int32_t load_action = load_action_clear;
    float clear_color[4] = {0, 0, 0, 0};
    bool depth_test = false;
    uint8_t extra_position_components = 0;  // positions of 2 + n floats
    render_pass_input textures[16];         // with a caller's shader only
    render_pass_uniform uniforms[16];       // with a caller's shader only
    bool blend = false;
    int32_t blend_mode = blend_mode_alpha_over;
    bool wireframe = false;
};

struct convert_pass_desc {
    bool flip_x = false, flip_y = false, flip_rgb = false, clamp_rgb = false;
    bool scale_to_range = false;
    float clamp_range[2] = {0.0f, 1.0f};
    float image_aspect_ratio[2] = {0, 0};
    float render_aspect_ratio[2] = {0, 0};
    enum : uint32_t { rotate_cw = 1, rotate_ccw = 2 };
    uint32_t rotation = 0;
    texture source;
    texture destination;
    int32_t width = 0, height = 0;  // 0: the source's size, swapped with a rotation
    float viewport[4] = {0, 0, 0, 0};
    MTL::CommandBuffer* command_buffer = nullptr;
};

struct downsample_pass_desc {
    texture source;
    texture destination;
    int32_t filter_type = downsample_bilinear;  // a downsample_filter
    int32_t width = 0, height = 0;
};

struct gaussian_blur_pass_desc {
    texture source;
    texture destination;
    int32_t radius = 4;
    float sigma = 2.0f;
    int32_t width = 0, height = 0;
    MTL::CommandBuffer* command_buffer = nullptr;
};

struct render_lut_pass_desc {
    ::kwel::system::lut lut;
    texture lut_texture;  // used when lut is 0
    texture source;
    texture destination;
    int32_t width = 0, height = 0;
    float viewport[4] = {0, 0, 0, 0};
};

// Pipeline-cache state bits of a pass: blend, blend mode, target format, depth and stencil tests.
// The target format is looked up in the texture registry (0 for a stale target).
uint64_t render_pass_bits(const render_pass_desc& desc);
uint64_t render_pass_bits(const render_pass_geom_desc& desc);
// Bits that hold n: 1 for 0, else ceil(log2(n + 1)).
uint32_t bitsNeeded(uint32_t n);

}  // namespace kwel::system
