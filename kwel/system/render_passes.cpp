// The render system's built-in programs and textures, and its ready-made passes: convert, downsample,
// Gaussian blur, LUT, geometry, read-back and mipmaps.
#include <algorithm>
#include <cmath>

#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/render_pass_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/texture_pool.h"

namespace kwel::system {

// Builds the ready-made passes on top of one general full-target pass. Each pass looks up its
// textures in the resource registry, picks a built-in program, fills that program's uniform block
// on the stack and hands a pass description to the back end. Blur and strong Lanczos reduction run
// as two passes through a pooled intermediate texture. init must have run first, because the
// passes take their programs from the array it fills, and release undoes it. A handle that does
// not resolve generally makes a pass return without drawing.
uint32_t bitsNeeded(uint32_t n) {
    // The formula would give 0 here, as log2(1) is 0. Otherwise 7 gives log2(8) = 3 bits, and 8
    // gives log2(9), about 3.17, rounded up to 4.
    if (n == 0) return 1;
    return static_cast<uint32_t>(std::ceil(std::log2(static_cast<double>(n) + 1.0)));
}

uint64_t render_pass_bits(const render_pass_desc& desc) {
    const texture_data* t =
        resource_system::ptr ? resource_system::ptr->get_texture_data(desc.target) : nullptr;
    // Masked to 8 bits so that the format, placed at bits 3 to 10, cannot run into the depth bit
    // at 11.
    const uint64_t format = t ? static_cast<uint64_t>(t->desc.pixel_format) & 0xFF : 0;
    // Bit 0 is blend, bits 1 and 2 the blend mode, 3 to 10 the format, 11 depth and 12 stencil.
    // Additive blending on format 80 with a depth test gives 1 + 2 + 640 + 2048 = 2691.
    return ((desc.blend ? 1u : 0u) + 8 * format + 2 * (static_cast<uint64_t>(desc.blend_mode) & 3)) |
           (static_cast<uint64_t>(desc.depth_test) << 11) | (static_cast<uint64_t>(desc.stencil_test) << 12);
}

uint64_t render_pass_bits(const render_pass_geom_desc& desc) {
    // Bit 0 is blend, bits 2 and 3 the blend mode, bit 4 depth; bit 6 is set in every geometry
    // key. Additive blending with a depth test gives 1 + 4 + 16 + 64 = 85.
    return (desc.blend ? 1u : 0u) + 4 * (static_cast<uint64_t>(desc.blend_mode) & 3) +
           16 * (desc.depth_test ? 1u : 0u) + 64;
}

void render_system::init() {
    resource_system* registry = resource_system::ptr;
    if (!registry) return;
    for (int p = 0; p < builtin::program_count; ++p) {
        shader_desc d;
        d.label = builtin::info(static_cast<builtin::program>(p)).label;
        d.sg_desc = &builtin::shader_desc(static_cast<builtin::program>(p));
        // The array index equals the program's enum value, which is what lets the passes below
        // write shaders[builtin::convert] and the like.
        shaders[p] = registry->new_shader(d);
    }
    geometry_shader = shaders[builtin::geometry];
    texture_desc lut;
    // Type 1 is the value render_lut_pass tests for when it chooses the 3D program.
    lut.type = 1;
    lut.width = lut.height = lut.depth = 1;
    lut.pixel_format = texture::RGBA8Unorm;
    lut.label = "empty 3D Lut";
    empty_3d_lut = registry->new_texture(lut);
    static const uint8_t white[4] = {255, 255, 255, 255};
    texture_desc frame;
    frame.width = frame.height = 1;
    frame.pixel_format = texture::RGBA8Unorm;
    frame.data = white;
    frame.data_size = sizeof white;
    frame.label = "white frame";
    white_texture = registry->new_texture(frame);
    // Comes last, so the back end starts with the programs and textures already in place.
    render_init_backend(*this);
}

void render_system::release() {
    if (resource_system* registry = resource_system::ptr) {
        // The comma keeps both steps in the loop body: each handle is released, then reset to null
        // so that it cannot be used or released again.
        for (shader& s : shaders) registry->release(s), s = {};
        registry->release(white_texture);
        registry->release(empty_3d_lut);
    }
    geometry_shader = {};
    white_texture = {};
    empty_3d_lut = {};
    render_release_backend(*this);
    drop_frame_complete_callbacks();
}

void render_system::render_pass(const render_pass_desc& desc) {
    render_pass_backend(*this, desc);
}

void render_system::render_pass_geometry(const render_pass_geom_desc& desc, const geometry_builder& builder) {
    render_pass_geometry_backend(*this, desc, builder);
}

namespace {

// Null without a registry or for a handle it does not resolve. The result points into the
// registry's own record and is not a copy.
const texture_desc* desc_of(texture t) {
    const texture_data* d = resource_system::ptr ? resource_system::ptr->get_texture_data(t) : nullptr;
    return d ? &d->desc : nullptr;
}

// A pooled render target of the size and format, or a new one when the pool holds none.
texture pooled_target(int32_t width, int32_t height, texture::pixel_format format) {
    texture_desc d;
    d.width = width;
    d.height = height;
    d.pixel_format = format;
    d.render_target = true;
    d.pooled = true;
    d.label = "render pass intermediate";
    if (texture_pool* pool = texture_pool::ptr) {
        const uint64_t key = texture_pool::get_texture_bits(d);
        if (pool->has_texture(key)) {
            const texture t = pool->get_texture(key);
            // The pool can still hand back a null handle after has_texture said yes; the code then
            // falls through to a new texture.
            if (!t.is_null()) return t;
        }
    }
    // The registry is used unchecked: callers get here only after desc_of has resolved their
    // textures, which proves that it exists.
    return resource_system::ptr->new_texture(d);
}

render_pass_desc full_target_pass(texture target, shader program, texture source, const void* uniforms,
                                  uint64_t uniform_size) {
    render_pass_desc p;
    p.target = target;
    p.shader = program;
    // The pass draws over its whole target, so the old contents need not be loaded. Callers that
    // leave parts uncovered must change this, as convert_pass does.
    p.load_action = load_action_dont_care;
    p.inputs[0] = {0, source};
    // Only the pointer is stored, so the caller's uniform block must stay alive until render_pass
    // has been called with this description.
    p.uniforms[0] = {uniforms, uniform_size};
    return p;
}

// The two programs of a separable filter and the uniforms both read.
struct separable_filter {
    shader horizontal;
    shader vertical;
    const void* uniforms;
    uint64_t uniform_size;
};

// Filters `source` into `destination` at width x height in two passes: along the rows into a pooled target
// `width` wide and as high as the source, then along the columns from there.
void separable_passes(render_system& system, const separable_filter& filter, texture source,
                      const texture_desc& source_desc, texture destination,
                      const texture_desc& destination_desc, int32_t width, int32_t height,
                      MTL::CommandBuffer* command_buffer) {
    // Reducing 1920 x 1080 to 480 x 270 takes a 480 x 1080 intermediate: the first pass changes
    // only the width, the second only the height. It uses the destination's pixel format.
    const texture intermediate = pooled_target(width, source_desc.height, destination_desc.pixel_format);
    render_pass_desc horizontal =
        full_target_pass(intermediate, filter.horizontal, source, filter.uniforms, filter.uniform_size);
    horizontal.width = width;
    horizontal.height = source_desc.height;
    horizontal.command_buffer = command_buffer;
    // Must be recorded before the vertical pass, which reads what this one writes. Both go to the
    // same command buffer, which keeps that order.
    system.render_pass(horizontal);
    render_pass_desc vertical =
        full_target_pass(destination, filter.vertical, intermediate, filter.uniforms, filter.uniform_size);
    vertical.width = width;
    vertical.height = height;
    vertical.command_buffer = command_buffer;
    system.render_pass(vertical);
    // Queued instead of released at once, because the passes just recorded still refer to the
    // intermediate until the GPU has run them.
    resource_system::ptr->enqueue_release(intermediate);
}

}  // namespace

void render_system::convert_pass(const convert_pass_desc& desc) {
    const texture_desc* source = desc_of(desc.source);
    if (!source) return;
    const bool rotated = desc.rotation & (convert_pass_desc::rotate_cw | convert_pass_desc::rotate_ccw);
    int32_t w = desc.width, h = desc.height;
    // Applies only when both are 0. A quarter turn swaps the sides, so a 1920 x 1080 source gives
    // a 1080 x 1920 pass.
    if (w == 0 && h == 0) {
        w = rotated ? source->height : source->width;
        h = rotated ? source->width : source->height;
    }
    builtin::convert_uniforms u{};
    u.flip_y = desc.flip_y, u.flip_x = desc.flip_x, u.flip_rgb = desc.flip_rgb, u.clamp_rgb = desc.clamp_rgb;
    u.scale_to_range = desc.scale_to_range;
    std::copy_n(desc.clamp_range, 2, u.clamp_range);
    std::copy_n(desc.image_aspect_ratio, 2, u.image_aspect_ratio);
    std::copy_n(desc.render_aspect_ratio, 2, u.render_aspect_ratio);
    u.rotate_cw = (desc.rotation & convert_pass_desc::rotate_cw) ? 1 : 0;
    u.rotate_ccw = (desc.rotation & convert_pass_desc::rotate_ccw) ? 1 : 0;
    render_pass_desc p =
        full_target_pass(desc.destination, shaders[builtin::convert], desc.source, &u, sizeof u);
    p.width = w;
    p.height = h;
    std::copy_n(desc.viewport, 4, p.viewport);
    const bool letterbox = desc.image_aspect_ratio[0] != 0 && desc.image_aspect_ratio[1] != 0 &&
                           desc.render_aspect_ratio[0] != 0 && desc.render_aspect_ratio[1] != 0;
    // With both aspect ratios given, the image may not fill the target, so it is first cleared to
    // opaque black (0, 0, 0, 1). One zero component in either ratio turns this off.
    p.load_action = letterbox ? load_action_clear : load_action_dont_care;
    if (letterbox) p.clear_color[3] = 1.0f;
    p.command_buffer = desc.command_buffer;
    render_pass(p);
}

void render_system::downsample_pass(const downsample_pass_desc& desc) {
    const texture_desc* source = desc_of(desc.source);
    const texture_desc* destination = desc_of(desc.destination);
    if (!source || !destination) return;
    // Each side falls back to the destination separately when it is 0. A negative size is kept and
    // ends the pass at the check below, before the divisions by w and h.
    const int32_t w = desc.width ? desc.width : destination->width;
    const int32_t h = desc.height ? desc.height : destination->height;
    if (w <= 0 || h <= 0) return;
    // More than a twofold reduction on either axis takes the two-pass route: 1920 to 800 qualifies
    // (1920 > 1600), with a ratio of 2.4 in the uniforms, but 1920 to exactly 960 does not and
    // uses the single pass below.
    if (desc.filter_type == downsample_lanczos3 && (source->width > 2 * w || source->height > 2 * h)) {
        const builtin::lanczos_uniforms u{
            static_cast<float>(source->width), static_cast<float>(source->height),
            static_cast<float>(source->width) / w, static_cast<float>(source->height) / h};
        separable_passes(
            *this, {shaders[builtin::lanczos_horizontal], shaders[builtin::lanczos_vertical], &u, sizeof u},
            desc.source, *source, desc.destination, *destination, w, h, nullptr);
        return;
    }
    // The first two values are the size of one source texel in normalised coordinates; the filter
    // number goes to the program, which serves the remaining filters.
    const builtin::downsample_uniforms u{1.0f / source->width, 1.0f / source->height, desc.filter_type, 0};
    render_pass_desc p =
        full_target_pass(desc.destination, shaders[builtin::downsample], desc.source, &u, sizeof u);
    p.width = w;
    p.height = h;
    render_pass(p);
}

void render_system::gaussian_blur_pass(const gaussian_blur_pass_desc& desc) {
    const texture_desc* source = desc_of(desc.source);
    const texture_desc* destination = desc_of(desc.destination);
    if (!source || !destination) return;
    const int32_t w = desc.width ? desc.width : destination->width;
    const int32_t h = desc.height ? desc.height : destination->height;
    if (w <= 0 || h <= 0) return;
    const builtin::gaussian_uniforms u{static_cast<float>(source->width), static_cast<float>(source->height),
                                       desc.radius, desc.sigma};
    // Unlike the downsample, which passes null and so lands in the frame's main command buffer,
    // the blur runs in the buffer its caller chose.
    separable_passes(
        *this, {shaders[builtin::gaussian_horizontal], shaders[builtin::gaussian_vertical], &u, sizeof u},
        desc.source, *source, desc.destination, *destination, w, h, desc.command_buffer);
}

void render_system::render_lut_pass(const render_lut_pass_desc& desc) {
    // A LUT that is not ready yet draws the image through the empty LUT, bypassed.
    resource_system* registry = resource_system::ptr;
    const bool ready = !desc.lut.is_null() && registry && registry->lut_ready(desc.lut);
    texture lut_texture = desc.lut.is_null() ? desc.lut_texture
                          : ready            ? registry->get_lut_texture(desc.lut)
                                             : empty_3d_lut;
    // The second field is the bypass flag: 1 only when a LUT handle was given but is not ready. A
    // plain lut_texture is never bypassed.
    builtin::lut_uniforms u{0, desc.lut.is_null() || ready ? 0 : 1};
    const texture_desc* lut = desc_of(lut_texture);
    if (!lut) return;
    builtin::program program = builtin::lut_1d;
    // Tested before the type, so a LUT with nearest filtering takes the tetrahedral program even
    // when it is 3D. That program also gets the LUT's edge length, taken from its depth.
    if (lut->min_filter == filter_nearest) {
        program = builtin::lut_tetrahedral;
        u.lut_size = lut->depth;
    } else if (lut->type == 1) {
        program = builtin::lut_3d;
    }
    render_pass_desc p = full_target_pass(desc.destination, shaders[program], desc.source, &u, sizeof u);
    p.inputs[1] = {1, lut_texture};
    // Passed on unresolved: 0 or less makes the pass take the target's size.
    p.width = desc.width;
    p.height = desc.height;
    std::copy_n(desc.viewport, 4, p.viewport);
    render_pass(p);
}

void render_system::download_texture_data(texture handle, range destination,
                                          std::function<void(range)> done) {
    texture_data* slot = resource_system::ptr ? resource_system::ptr->get_texture_data(handle) : nullptr;
    // done is handed on only when the handle resolves; for a stale one nothing is copied and done
    // is not called.
    if (slot) download_texture_data_backend(*this, *slot, destination, std::move(done));
}

void render_system::generate_mipmap(texture handle) {
    texture_data* slot = resource_system::ptr ? resource_system::ptr->get_texture_data(handle) : nullptr;
    // Needs the frame's main command buffer, so a call outside a frame does nothing.
    if (slot && command_buffer) generate_mipmap_backend(*slot, command_buffer);
}

}  // namespace kwel::system
