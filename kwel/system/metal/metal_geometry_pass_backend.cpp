// Metal encoding of a geometry pass: the builder's vertex array in one slot buffer and one draw per command,
// with the built-in pixel-space program or a caller's shader.
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/geometry_builder.h"
#include "kwel/system/globals.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/metal/metal_pass_state.h"
#include "kwel/system/render_pass.h"
#include "kwel/system/render_pass_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

namespace {

// Turns the content of a geometry builder into one Metal render pass. The pass function resolves
// the target and shader, opens an encoder, and fetches the pipeline from the shared pass state,
// building it here the first time a key is seen. It then binds uniforms or the built-in matrix,
// places the vertices in a pass slot and issues a draw for each command that passes the range
// check. The vertex layout set here and the stride computed before the draws must stay equal,
// because the range check relies on it.
MTL::RenderPipelineState* build_geometry_pipeline(const shader_data& shader,
                                                  const render_pass_geom_desc& desc,
                                                  MTL::PixelFormat format) {
    const NS::UInteger n = desc.extra_position_components;
    MTL::VertexDescriptor* vd = MTL::VertexDescriptor::vertexDescriptor();
    const MTL::VertexFormat position = n == 0   ? MTL::VertexFormatFloat2
                                       : n == 1 ? MTL::VertexFormatFloat3
                                                : MTL::VertexFormatFloat4;
    const MTL::VertexFormat formats[3] = {position, MTL::VertexFormatFloat2, MTL::VertexFormatFloat4};
    // Position takes 2 + n floats, followed by two floats and then four. For n = 1 the offsets are
    // 0, 12 and 20 and the stride is 36 bytes; for n = 0 they are 0, 8 and 16 with a stride of 32.
    const NS::UInteger offsets[3] = {0, 8 + 4 * n, 16 + 4 * n};
    for (NS::UInteger a = 0; a < 3; ++a) {
        vd->attributes()->object(a)->setFormat(formats[a]);
        vd->attributes()->object(a)->setOffset(offsets[a]);
        // Buffer index 1 is where the pass binds the vertex array; index 0 carries the built-in
        // matrix.
        vd->attributes()->object(a)->setBufferIndex(1);
    }
    vd->layouts()->object(1)->setStride(32 + 4 * n);
    vd->layouts()->object(1)->setStepFunction(MTL::VertexStepFunctionPerVertex);
    vd->layouts()->object(1)->setStepRate(1);
    MTL::RenderPipelineDescriptor* d = MTL::RenderPipelineDescriptor::alloc()->init();
    if (shader.label) d->setLabel(NS::String::string(shader.label, NS::UTF8StringEncoding));
    d->setVertexFunction(shader.vertex_function);
    d->setFragmentFunction(shader.fragment_function);
    d->setVertexDescriptor(vd);
    auto* color = d->colorAttachments()->object(0);
    color->setPixelFormat(format);
    set_pass_blending(color, desc.blend, desc.blend_mode);
    // The formats declared here must match the depth and stencil texture attached to the pass, as
    // Metal requires pipeline and pass to agree.
    if (desc.depth_test) {
        d->setDepthAttachmentPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
        d->setStencilAttachmentPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
    }
    NS::Error* error = nullptr;
    // Returns an owned reference that ends up in the pipeline cache, or null if the build fails.
    MTL::RenderPipelineState* state = get_globals()->device->newRenderPipelineState(d, &error);
    d->release();
    return state;
}

}  // namespace

void render_pass_geometry_backend(render_system& rs, const render_pass_geom_desc& desc,
                                  const geometry_builder& builder) {
    render_pass_geometry_data data;
    builder.get_buffers(data);
    resource_system* registry = resource_system::ptr;
    // A null registry leaves target null and so color_texture null too, which means the return
    // below also guards the later uses of registry and target.
    texture_data* target = registry ? registry->get_texture_data(desc.target) : nullptr;
    MTL::Texture* color_texture = target ? target->textures[target->active_index] : nullptr;
    if (!color_texture || !rs.command_buffer || !get_globals()->device) return;
    // A width or height of zero or less falls back to the target's own size, each on its own.
    const int32_t w = desc.width > 0 ? desc.width : target->desc.width;
    const int32_t h = desc.height > 0 ? desc.height : target->desc.height;
    const shader resolved = desc.shader.is_null() ? rs.geometry_shader : desc.shader;
    const shader_data* shader = registry->get_shader_data(resolved);
    if (!shader) return;

    MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::alloc()->init();
    auto* color = pass->colorAttachments()->object(0);
    color->setTexture(color_texture);
    color->setLoadAction(mtl_load_action(desc.load_action));
    color->setClearColor(
        MTL::ClearColor(desc.clear_color[0], desc.clear_color[1], desc.clear_color[2], desc.clear_color[3]));
    color->setStoreAction(MTL::StoreActionStore);
    if (desc.depth_test) {
        auto* depth = pass->depthAttachment();
        auto* stencil = pass->stencilAttachment();
        depth->setTexture(target->depth_stencil_texture);
        stencil->setTexture(target->depth_stencil_texture);
        depth->setLoadAction(mtl_load_action(desc.load_action));
        depth->setClearDepth(1.0);
        depth->setStoreAction(MTL::StoreActionStore);
        // Stencil content is carried over only by a pass that loads. Other passes neither set it
        // up nor store it.
        const bool keep = desc.load_action == load_action_load;
        stencil->setLoadAction(keep ? MTL::LoadActionLoad : MTL::LoadActionDontCare);
        stencil->setStoreAction(keep ? MTL::StoreActionStore : MTL::StoreActionDontCare);
    }
    MTL::RenderCommandEncoder* encoder = rs.command_buffer->renderCommandEncoder(pass);
    pass->release();
    // Returns before a slot is popped, so there is no slot to hand back here or on the pipeline
    // failure below.
    if (!encoder) return;
    if (desc.wireframe) encoder->setTriangleFillMode(MTL::TriangleFillModeLines);

    const MTL::PixelFormat format = color_texture->pixelFormat();
    // The bits must differ whenever two descriptions differ in something build_geometry_pipeline
    // reads, such as blending, depth test or extra position components. Otherwise both would share
    // one pipeline.
    const PipelineKey key{resolved.id, static_cast<uint64_t>(format), render_pass_bits(desc)};
    // A new key inserts an empty entry. If the build fails the pipeline stays null, and the next
    // pass with this key tries again.
    mtl_pipeline_info& info = pass_state().pipelines[key];
    if (!info.pipeline) {
        info.pipeline = build_geometry_pipeline(*shader, desc, format);
        info.bits = key.bits;
    }
    if (!info.pipeline) {
        // An encoder has to be ended before it is let go. The pass's load action still takes
        // effect, so a requested clear happens even without draws.
        encoder->endEncoding();
        return;
    }
    if (desc.depth_test) {
        MTL::DepthStencilDescriptor* dsd = MTL::DepthStencilDescriptor::alloc()->init();
        // With depth cleared to 1.0, the first fragment at a pixel passes if it is nearer than
        // 1.0. At equal depth the earlier draw stays.
        dsd->setDepthCompareFunction(MTL::CompareFunctionLess);
        dsd->setDepthWriteEnabled(true);
        MTL::DepthStencilState* state = get_globals()->device->newDepthStencilState(dsd);
        encoder->setDepthStencilState(state);
        state->release();
        dsd->release();
    }
    encoder->setRenderPipelineState(info.pipeline);
    // Tests the caller's handle, not the resolved one: passing rs.geometry_shader explicitly
    // counts as a custom shader and gets no matrix.
    const bool builtin = desc.shader.is_null();
    if (!builtin) {
        for (int i = 0; i < 16; ++i) {
            if (desc.uniforms[i].size == 0) continue;
            // Uniform i goes to buffer index i in both stages. Metal copies the bytes during the
            // call, so the caller's memory need not outlive it.
            encoder->setVertexBytes(desc.uniforms[i].data, desc.uniforms[i].size, i);
            encoder->setFragmentBytes(desc.uniforms[i].data, desc.uniforms[i].size, i);
        }
    } else {
        // Pixels to clip space: x to 2x / w - 1, y to 2y / h - 1, z negated (column-major).
        const float mvp[16] = {2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
        // For w = 800, x = 0 maps to -1, 400 to 0 and 800 to 1. y is not flipped, so y = 0 lands
        // on the bottom edge of the viewport.
        encoder->setVertexBytes(mvp, sizeof mvp, 0);
    }
    // Four zeros stand for the full w by h area. A custom viewport leaves the matrix alone, so w
    // by h pixel units are then scaled into that viewport.
    const bool all_zero =
        desc.viewport[0] == 0 && desc.viewport[1] == 0 && desc.viewport[2] == 0 && desc.viewport[3] == 0;
    encoder->setViewport(all_zero ? MTL::Viewport{0, 0, double(w), double(h), 0, 1}
                                  : MTL::Viewport{desc.viewport[0], desc.viewport[1], desc.viewport[2],
                                                  desc.viewport[3], 0, 1});

    const int32_t slot = pop_pass_slot();
    // With no vertices nothing is bound. The vertex count is then 0, and the check below rejects
    // any command that has a count above 0.
    if (data.vertices_size > 0)
        encoder->setVertexBuffer(pass_vertex_buffer(slot, data.vertices, data.vertices_size), 0, 1);
    if (!builtin) bind_pass_inputs(encoder, *shader, desc.textures);

    // Vertex ranges are checked against the array: a command reaching past it is skipped.
    const size_t stride = (8 + desc.extra_position_components) * sizeof(float);
    // Integer division leaves out a trailing partial vertex: 100 bytes at a stride of 32 count as
    // 3.
    const uint64_t vertex_count = data.vertices_size / stride;
    const auto* commands = static_cast<const geometry_builder::command*>(data.commands);
    const size_t command_count = data.commands_size / sizeof(geometry_builder::command);
    for (size_t i = 0; i < command_count; ++i) {
        const geometry_builder::command& c = commands[i];
        // Added in 64 bits so that large values cannot wrap past the test. With 100 vertices,
        // first 90 and count 10 is drawn, while first 90 and count 20 is skipped.
        if (static_cast<uint64_t>(c.first) + c.count > vertex_count) {
            core::log()->error("render_pass_geometry_backend: command {} draws vertices {}..{} of {}", i,
                               c.first, static_cast<uint64_t>(c.first) + c.count, vertex_count);
            continue;
        }
        texture_data* t = registry->get_texture_data(texture{c.texture});
        // A command whose texture is not found draws with the white texture. If that is missing
        // too, the earlier binding stays in place.
        if (!t) t = registry->get_texture_data(rs.white_texture);
        if (t) {
            encoder->setFragmentTexture(t->textures[t->active_index], 0);
            encoder->setFragmentSamplerState(t->sampler, 0);
        }
        encoder->drawPrimitives(get_mtl_primitive(static_cast<int32_t>(c.primitive)), c.first, c.count);
    }
    encoder->endEncoding();
    // The GPU reads the slot's vertices after this function has returned, so the slot must not be
    // reused straight away.
    return_pass_slot_later(slot, nullptr);
}

}  // namespace kwel::system
