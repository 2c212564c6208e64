// The legend on the GPU: ticks, labels and frame in the engine's overlay at twice the bar's size, drawn
// into a render target and optionally resolved to the bar's size.
#include "kwel/core/logger.h"
#include "kwel/system/render_pass.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara_legend_targets.h"

namespace qel {

namespace {

const glm::vec4 white(1.0f);

// Creates or updates *target as a two-dimensional RGBA8 render target of the size.
void ensure_render_target(kwel::system::texture* target, int width, int height) {
    // The result of ensure_texture_size is dropped here, so the caller must know that the registry
    // exists. gpu_finish checks for it before either call.
    kwel::system::texture_desc desc;
    desc.render_target = true;
    desc.width = width;
    desc.height = height;
    desc.pixel_format = kwel::system::texture::RGBA8Unorm;
    desc.label = "";
    ensure_texture_size(*target, desc);
}

}  // namespace

bool ensure_texture_size(kwel::system::texture& texture, const kwel::system::texture_desc& desc) {
    if (!kwel::system::resource_system::ptr) return false;
    // The caller's handle is overwritten with whatever the registry returns, so copies taken
    // before this call may no longer name the current texture.
    texture = kwel::system::resource_system::ptr->new_or_update_texture(texture, desc);
    return true;
}

namespace legend {

// Overlay coordinates start at the bar's top-left corner, so bar_min.y is subtracted and every
// length is doubled. With a bar 60 wide and a label 20 wide, the text starts at x = 2 * (30 - 10)
// = 40.
void gpu_row(tintara& engine, const row& r) {
    if (engine.font_loader && r.text[0] != '\0') {
        CustomFontLoader& font = *engine.font_loader;
        // r.size was measured at the undoubled scale, so the scale is raised only around this
        // print and put back afterwards. Leaving it doubled would enlarge every later label and
        // measurement made with this loader.
        font.scale *= 2.0f;
        font.print(
            engine.overlay,
            {2.0f * (engine.bar_width / 2.0f - r.size.x / 2.0f), 2.0f * (r.ys - engine.bar_min.y + r.offset)},
            r.text, 0.0f);
        font.scale /= 2.0f;
    }
    if (!r.ticked) return;
    const float g = 2.0f * (r.ys - engine.bar_min.y - 0.5f);
    engine.overlay.add_line({0.0f, g}, {2.0f * r.tick, g}, white);
    // The right tick ends two bar units short of the edge. For a width of 60 and a tick of 5 it
    // runs from 106 to 116 in an overlay 120 wide.
    engine.overlay.add_line({2.0f * (engine.bar_width - r.tick - 2.0f), g},
                            {2.0f * (engine.bar_width - 2.0f), g}, white);
}

void gpu_finish(tintara& engine, const tintara_scale_settings& request, float bar_height) {
    const glm::ivec2 d(static_cast<int>(2.0f * engine.bar_width), static_cast<int>(2.0f * bar_height));
    const glm::vec2 df(d);
    // Two nested outlines form the frame. They enter the overlay before the checks below, so they
    // stay there even when the pass is skipped.
    engine.overlay.add_rect({1.0f, 1.0f}, df - glm::vec2(1.0f), white);
    engine.overlay.add_rect({2.0f, 2.0f}, df - glm::vec2(2.0f), white);
    auto* registry = kwel::system::resource_system::ptr;
    auto* renderer = kwel::system::render_system::ptr;
    if (!registry || !renderer || !request.gpu_texture || d.x <= 0 || d.y <= 0) {
        kwel::core::log()->error("draw_tintara_scale: no runtime, target or size for the GPU legend");
        return;
    }
    // This must come before the pass is filled in, because it may replace the handle that
    // pass.target copies.
    ensure_render_target(request.gpu_texture, d.x, d.y);
    kwel::system::render_pass_geom_desc pass;
    pass.target = *request.gpu_texture;
    pass.width = d.x;
    pass.height = d.y;
    pass.load_action = kwel::system::load_action_clear;
    pass.clear_color[3] = 1.0f;
    renderer->render_pass_geometry(pass, engine.overlay);
    if (!request.to_gpu_resolved || !request.output_texture) return;

    // The size is truncated afresh rather than halved from d. A width of 60.7 gives 121 and 60,
    // and a width of 0.6 gives 1 and 0, which is why this size needs its own check.
    const int w = static_cast<int>(engine.bar_width), h = static_cast<int>(bar_height);
    if (w <= 0 || h <= 0) return;
    ensure_render_target(request.output_texture, w, h);
    kwel::system::convert_pass_desc resolve;
    resolve.source = *request.gpu_texture;
    resolve.destination = *request.output_texture;
    resolve.image_aspect_ratio[0] = resolve.image_aspect_ratio[1] = 1.0f;
    resolve.render_aspect_ratio[0] = resolve.render_aspect_ratio[1] = 1.0f;
    resolve.width = w;
    resolve.height = h;
    // The resolve reads the texture that the geometry pass has just drawn, so it has to be issued
    // after that pass.
    resolve.command_buffer = renderer->command_buffer;
    renderer->convert_pass(resolve);
}

}  // namespace legend

}  // namespace qel
