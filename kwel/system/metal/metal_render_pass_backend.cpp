// Metal encoding of full-target render passes: pipeline cache, pass-slot ring with per-slot vertex buffers,
// point grids, depth and stencil state, inputs and uniforms, and the throttled GPU memory report.
#include <chrono>
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/globals.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/metal/metal_pass_state.h"
#include "kwel/system/metal/pixel_format_mtl.h"
#include "kwel/system/render_pass.h"
#include "kwel/system/render_pass_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

// Encodes one full-target render pass per call: it resolves the target, shader and command buffer,
// opens an encoder, finds or builds the pipeline, sets state and inputs, draws, and hands its pass
// slot back for later reuse. Everything kept between passes lives in this single state object.
// Only the slot ring is locked, because completion handlers push slots from Metal's threads; the
// pipelines, grids and vertex buffers rely on passes being encoded by one thread at a time.
// render_init_backend fills the ring and must run before the first pass, or passes find no slot.
metal_pass_state& pass_state() {
    static metal_pass_state state;
    return state;
}

void push_pass_slot(int32_t slot) {
    metal_pass_state& s = pass_state();
    std::lock_guard lock(s.pass_slot_lock);
    // The mask replaces a modulo and needs pass_slot_count to stay a power of two: push number
    // 1025 lands at 1025 & 1023 = 1. The counters run freely and may wrap, since 2^32 is a
    // multiple of 1024. Nothing is overwritten as long as a slot is pushed only once for each time
    // it was popped.
    s.pass_slot_ring[s.pass_slot_push_count & (pass_slot_count - 1)] = slot;
    ++s.pass_slot_push_count;
}

int32_t pop_pass_slot() {
    metal_pass_state& s = pass_state();
    std::lock_guard lock(s.pass_slot_lock);
    // Equal counts mean empty. A full ring has counts that differ by 1024, so the two cases cannot
    // be confused. Slots leave in the order in which they came back, so the one returned longest
    // ago is reused first.
    if (s.pass_slot_pop_count == s.pass_slot_push_count) return -1;
    return s.pass_slot_ring[s.pass_slot_pop_count++ & (pass_slot_count - 1)];
}

void return_pass_slot_later(int32_t slot, MTL::CommandBuffer* command_buffer) {
    // A pass that got -1 from pop_pass_slot holds no slot, and pushing -1 would hand it out later
    // as if it were one.
    if (slot < 0) return;
    if (command_buffer) {
        // The handler must be registered before the command buffer is committed, so callers encode
        // the pass and return its slot first and commit afterwards.
        command_buffer->addCompletedHandler([slot](MTL::CommandBuffer*) { push_pass_slot(slot); });
    } else if (resource_system::ptr) {
        resource_system::ptr->enqueue_custom_action([slot] { push_pass_slot(slot); }, 0);
    }
}

MTL::Buffer* pass_vertex_buffer(int32_t slot, const void* bytes, size_t size) {
    MTL::Device* device = get_globals()->device;
    if (!device || size == 0) return nullptr;
    if (slot < 0) {
        // The warning is given once per run, as a shortage would otherwise repeat it for each
        // pass.
        static bool warned = false;
        if (!warned) {
            core::log()->warn("render passes: all {} pass slots are in flight; using one-off vertex buffers",
                              pass_slot_count);
            warned = true;
        }
        // The autorelease pool takes over the only reference, so the caller binds the buffer
        // before that pool drains and must not release it.
        return device->newBuffer(bytes, size, MTL::ResourceStorageModeShared)->autorelease();
    }
    // This is a reference into the slot array, so a replacement buffer created below is stored
    // there for the slot's next user.
    MTL::Buffer*& buffer = pass_state().pass_vertex_buffers[slot];
    if (buffer && buffer->length() >= size) {
        // Overwriting in place depends on the slot protocol: a slot comes back only after its
        // earlier pass is done, so the GPU is no longer reading these bytes. A buffer that is
        // large enough is kept, so it grows but never shrinks.
        std::memcpy(buffer->contents(), bytes, size);
    } else {
        if (buffer) buffer->release();
        buffer = device->newBuffer(bytes, size, MTL::ResourceStorageModeShared);
    }
    return buffer;
}

MTL::PrimitiveType get_mtl_primitive(int32_t primitive) {
    switch (primitive) {
        case 1:
            return MTL::PrimitiveTypeTriangle;
        case 2:
            return MTL::PrimitiveTypeLineStrip;
        case 3:
            return MTL::PrimitiveTypePoint;
        // Zero and unknown values draw a triangle strip, the order in which the quad's four
        // corners are laid out.
        default:
            return MTL::PrimitiveTypeTriangleStrip;
    }
}

MTL::LoadAction mtl_load_action(int32_t load_action) {
    return load_action == load_action_clear  ? MTL::LoadActionClear
           : load_action == load_action_load ? MTL::LoadActionLoad
                                             : MTL::LoadActionDontCare;
}

void bind_pass_inputs(MTL::RenderCommandEncoder* encoder, const shader_data& shader,
                      const render_pass_input* inputs) {
    if (!shader.sg_desc || !resource_system::ptr) return;
    // The list ends at the first negative slot or after 16 entries, so used inputs must be packed
    // at the front; an entry behind a gap is not bound.
    for (int k = 0; k < 16 && inputs[k].slot >= 0; ++k) {
        const int32_t slot = inputs[k].slot;
        texture_data* t = resource_system::ptr->get_texture_data(inputs[k].texture);
        // An unknown texture or a slot beyond the view table skips just this input, and the later
        // ones are still bound.
        if (!t || slot >= SG_MAX_VIEW_BINDSLOTS) continue;
        MTL::Texture* native = t->textures[t->active_index];
        const sg_shader_texture_view& view = shader.sg_desc->views[slot].texture;
        // The sampler is looked up under the same index as the view. A slot beyond the sampler
        // table still gets its texture, but no sampler.
        const bool has_sampler = slot < SG_MAX_SAMPLER_BINDSLOTS;
        const uint8_t sampler_n = has_sampler ? shader.sg_desc->samplers[slot].msl_sampler_n : 0;
        if (view.stage == SG_SHADERSTAGE_VERTEX) {
            encoder->setVertexTexture(native, view.msl_texture_n);
            if (has_sampler) encoder->setVertexSamplerState(t->sampler, sampler_n);
        } else {
            encoder->setFragmentTexture(native, view.msl_texture_n);
            if (has_sampler) encoder->setFragmentSamplerState(t->sampler, sampler_n);
        }
    }
}

void set_pass_blending(MTL::RenderPipelineColorAttachmentDescriptor* color, bool blend, int32_t blend_mode) {
    if (!blend) return;
    color->setBlendingEnabled(true);
    color->setRgbBlendOperation(MTL::BlendOperationAdd);
    color->setAlphaBlendOperation(MTL::BlendOperationAdd);
    color->setSourceRGBBlendFactor(MTL::BlendFactorSourceAlpha);
    color->setSourceAlphaBlendFactor(MTL::BlendFactorSourceAlpha);
    // With source alpha 0.25, source red 1.0 and target red 0.5, alpha-over gives 0.25 * 1.0 +
    // 0.75 * 0.5 = 0.625, while the additive mode gives 0.25 + 0.5 = 0.75.
    const MTL::BlendFactor destination =
        blend_mode == blend_mode_alpha_over ? MTL::BlendFactorOneMinusSourceAlpha : MTL::BlendFactorOne;
    color->setDestinationRGBBlendFactor(destination);
    color->setDestinationAlphaBlendFactor(destination);
}

// Puts every slot into the ring once. A second call without a release in between would add
// duplicates, and two passes could then share one vertex buffer.
void render_init_backend(render_system&) {
    for (int32_t i = 0; i < pass_slot_count; ++i) push_pass_slot(i);
}

// Drops the references held in the pass state and empties the ring, so that render_init_backend
// can fill it again. It expects no slot return to be pending: a push after the reset would add a
// slot that the next init adds too.
void render_release_backend(render_system&) {
    metal_pass_state& s = pass_state();
    for (auto* buffers : {&s.pass_vertex_buffers, &s.grid_vertex_buffers}) {
        for (MTL::Buffer*& b : *buffers) {
            if (b) b->release(), b = nullptr;
        }
    }
    // The entries name slots whose grid buffers were just released, so they go together with them.
    s.grid_slots.clear();
    for (auto& [key, info] : s.pipelines) {
        if (info.pipeline) info.pipeline->release();
    }
    s.pipelines.clear();
    std::lock_guard lock(s.pass_slot_lock);
    s.pass_slot_push_count = 0;
    s.pass_slot_pop_count = 0;
}

namespace {

void report_gpu_memory() {
    metal_pass_state& s = pass_state();
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Zero means that the clock has not started. The first call only starts it, so the first
    // report comes 300 seconds later at the earliest.
    if (s.gpu_memory_log_time == 0) s.gpu_memory_log_time = now;
    if (now - s.gpu_memory_log_time < 300'000'000'000) return;
    if (MTL::Device* device = get_globals()->device) {
        const double a = static_cast<double>(device->currentAllocatedSize());
        const double r = static_cast<double>(device->recommendedMaxWorkingSetSize());
        core::log()->info(
            "GPU Memory: allocated={:.2f}MB, recommended={:.2f}MB, usage={:.1f}%, delta={:+.2f}MB",
            a / 1048576, r / 1048576, r > 0 ? a * 100 / r : 0.0,
            (a - static_cast<double>(s.gpu_memory_logged_bytes)) / 1048576);
        // The next delta is measured from this value: 512 MB now and 640 MB at the next report
        // gives +128.00MB. The first report compares with 0 and therefore shows the whole
        // allocation as its delta.
        s.gpu_memory_logged_bytes = static_cast<uint64_t>(a);
    }
    s.gpu_memory_log_time = now;
}

// Returns a pipeline state with one reference, which the caller keeps in the cache, or null when
// Metal cannot build it. The vertex layout, colour format and depth-stencil formats chosen here
// must agree with what render_pass_backend binds and attaches.
MTL::RenderPipelineState* build_pipeline(const shader_data& shader, const render_pass_desc& desc,
                                         MTL::PixelFormat format) {
    MTL::RenderPipelineDescriptor* d = MTL::RenderPipelineDescriptor::alloc()->init();
    if (shader.label) d->setLabel(NS::String::string(shader.label, NS::UTF8StringEncoding));
    d->setVertexFunction(shader.vertex_function);
    d->setFragmentFunction(shader.fragment_function);
    if (desc.vertex_buffer) {
        MTL::VertexDescriptor* vd = MTL::VertexDescriptor::vertexDescriptor();
        vd->attributes()->object(0)->setFormat(MTL::VertexFormatFloat2);
        vd->attributes()->object(0)->setOffset(0);
        // Index 1 is where render_pass_backend binds the vertex data; the two must change
        // together.
        vd->attributes()->object(0)->setBufferIndex(1);
        if (desc.vertex_mode == vertex_mode_quad) {
            vd->attributes()->object(1)->setFormat(MTL::VertexFormatFloat2);
            vd->attributes()->object(1)->setOffset(8);
            vd->attributes()->object(1)->setBufferIndex(1);
        }
        // A quad vertex is a float2 position and a float2 texture coordinate at offset 8, 16 bytes
        // in all. A grid point is a single float2, 8 bytes.
        vd->layouts()->object(1)->setStride(desc.vertex_mode == vertex_mode_quad ? 16 : 8);
        vd->layouts()->object(1)->setStepFunction(MTL::VertexStepFunctionPerVertex);
        vd->layouts()->object(1)->setStepRate(1);
        d->setVertexDescriptor(vd);
    }
    auto* color = d->colorAttachments()->object(0);
    color->setPixelFormat(format);
    set_pass_blending(color, desc.blend, desc.blend_mode);
    // Either test declares both formats, because the pass then attaches the combined depth-stencil
    // texture to both attachments and Metal requires the pipeline to match.
    if (desc.depth_test || desc.stencil_test) {
        d->setDepthAttachmentPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
        d->setStencilAttachmentPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
    }
    NS::Error* error = nullptr;
    MTL::RenderPipelineState* state = get_globals()->device->newRenderPipelineState(d, &error);
    d->release();
    return state;
}

// The point grid of gw x gh cell centres as one serpentine path, cached per size in the slot that built it.
MTL::Buffer* grid_buffer(int32_t slot, int32_t gw, int32_t gh) {
    metal_pass_state& s = pass_state();
    // The width fills the upper 16 bits and the height the lower 16: 640 x 360 gives 640 * 65536 +
    // 360 = 41943400. Sizes up to 65535 each way have distinct keys.
    const uint32_t key = (static_cast<uint32_t>(gw) << 16) | (static_cast<uint32_t>(gh) & 0xFFFF);
    auto it = s.grid_slots.find(key);
    // A hit may return a buffer held by a slot other than the caller's. Sharing works because a
    // grid's contents are not rewritten after it is built.
    if (it != s.grid_slots.end() && s.grid_vertex_buffers[it->second])
        return s.grid_vertex_buffers[it->second];
    const size_t floats = 2 * static_cast<size_t>(std::max(gw, 0)) * static_cast<size_t>(std::max(gh, 0));
    // The scratch vector only grows and may be longer than this grid, so the uploads below use
    // floats and not its size.
    if (s.grid_scratch.size() < floats) s.grid_scratch.resize(floats);
    for (int32_t r = 0; r < gh; ++r) {
        for (int32_t c = 0; c < gw; ++c) {
            const size_t i = 2 * (static_cast<size_t>(r) * gw + c);
            // Odd rows run backwards so that consecutive points stay neighbours and a line strip
            // does not jump across the grid. For gw = 3 and gh = 2 the x values are 0.5, 1.5, 2.5
            // at y = 0.5, then 2.5, 1.5, 0.5 at y = 1.5.
            s.grid_scratch[i] = static_cast<float>((r % 2 == 0) ? c : gw - 1 - c) + 0.5f;
            s.grid_scratch[i + 1] = static_cast<float>(r) + 0.5f;
        }
    }
    // A zero or negative width or height gives no points and hence no buffer.
    if (floats == 0) return nullptr;
    MTL::Device* device = get_globals()->device;
    // Without a slot there is nowhere to keep the grid, so it is built for this pass alone and not
    // entered in the cache.
    if (slot < 0) {
        return device
            ->newBuffer(s.grid_scratch.data(), floats * sizeof(float), MTL::ResourceStorageModeShared)
            ->autorelease();
    }
    // The slot still holds a grid of another size. Its map entry must go with the buffer, or the
    // old size would find the new grid's points.
    if (s.grid_vertex_buffers[slot]) {
        s.grid_vertex_buffers[slot]->release();
        std::erase_if(s.grid_slots, [slot](const auto& e) { return e.second == slot; });
    }
    s.grid_vertex_buffers[slot] =
        device->newBuffer(s.grid_scratch.data(), floats * sizeof(float), MTL::ResourceStorageModeShared);
    s.grid_slots[key] = slot;
    return s.grid_vertex_buffers[slot];
}

}  // namespace

// The early returns before the encoder is opened leave the command buffer untouched. Once it is
// open, every path must call endEncoding, since Metal allows neither a commit nor another encoder
// until then.
void render_pass_backend(render_system& rs, const render_pass_desc& desc) {
    report_gpu_memory();
    resource_system* registry = resource_system::ptr;
    texture_data* target = registry ? registry->get_texture_data(desc.target) : nullptr;
    if (!target) {
        core::log()->error("render_pass_backend: missing destination texture desc for id={}", desc.target.id);
        return;
    }
    // Zero or less means the target's own size.
    const int32_t w = desc.width > 0 ? desc.width : target->desc.width;
    const int32_t h = desc.height > 0 ? desc.height : target->desc.height;
    const int32_t gw = desc.grid_width > 0 ? desc.grid_width : desc.width;
    const int32_t gh = desc.grid_height > 0 ? desc.grid_height : desc.height;
    MTL::Texture* color_texture = target->textures[target->active_index];
    if (!color_texture) {
        core::log()->error("render_pass_backend: missing destination Metal texture for id={} idx={}",
                           desc.target.id, target->active_index);
        return;
    }
    const shader_data* shader = registry->get_shader_data(desc.shader);
    // A pass with its own command buffer is encoded there; the others share the render system's
    // current one.
    MTL::CommandBuffer* cb = desc.command_buffer ? desc.command_buffer : rs.command_buffer;
    if (!shader || !cb || !get_globals()->device) return;

    MTL::RenderPassDescriptor* pass = MTL::RenderPassDescriptor::alloc()->init();
    auto* color = pass->colorAttachments()->object(0);
    color->setTexture(color_texture);
    color->setLoadAction(mtl_load_action(desc.load_action));
    color->setClearColor(
        MTL::ClearColor(desc.clear_color[0], desc.clear_color[1], desc.clear_color[2], desc.clear_color[3]));
    color->setStoreAction(MTL::StoreActionStore);
    const bool depth_stencil = desc.depth_test || desc.stencil_test;
    // Both attachments are set even when only one test is on, to match the pipeline's formats. The
    // side not in use is neither loaded nor stored, so its contents must not be relied on after
    // the pass.
    if (depth_stencil) {
        auto* stencil = pass->stencilAttachment();
        auto* depth = pass->depthAttachment();
        stencil->setTexture(target->depth_stencil_texture);
        depth->setTexture(target->depth_stencil_texture);
        stencil->setLoadAction(desc.stencil_test ? mtl_load_action(desc.load_action)
                                                 : MTL::LoadActionDontCare);
        stencil->setStoreAction(desc.stencil_test ? MTL::StoreActionStore : MTL::StoreActionDontCare);
        stencil->setClearStencil(0);
        depth->setLoadAction(desc.depth_test ? mtl_load_action(desc.load_action) : MTL::LoadActionDontCare);
        depth->setStoreAction(desc.depth_test ? MTL::StoreActionStore : MTL::StoreActionDontCare);
        depth->setClearDepth(1.0);
    }
    MTL::RenderCommandEncoder* encoder = cb->renderCommandEncoder(pass);
    pass->release();
    if (!encoder) return;

    const MTL::PixelFormat format = color_texture->pixelFormat();
    const PipelineKey key{desc.shader.id, static_cast<uint64_t>(format), render_pass_bits(desc)};
    // The lookup inserts an empty entry on a miss, and the reference stays valid because
    // unordered_map does not move its elements. If the build fails the entry keeps a null
    // pipeline, so the next pass with this key tries again.
    mtl_pipeline_info& info = pass_state().pipelines[key];
    if (!info.pipeline) {
        info.pipeline = build_pipeline(*shader, desc, format);
        info.bits = key.bits;
    }
    if (!info.pipeline) {
        // Nothing is drawn, but the load action still applies, so a clearing pass clears its
        // target even here.
        encoder->endEncoding();
        return;
    }
    if (depth_stencil) {
        MTL::DepthStencilDescriptor* dsd = MTL::DepthStencilDescriptor::alloc()->init();
        if (desc.stencil_test) {
            MTL::StencilDescriptor* sd = MTL::StencilDescriptor::alloc()->init();
            // The test passes while the reference is greater than the stored value, and each
            // fragment that passes it raises that value, whatever the depth test says. Starting
            // from a cleared 0 with stencil_ref 2, a pixel accepts two layers (2 > 0, 2 > 1) and
            // rejects the third (2 > 2).
            sd->setStencilCompareFunction(MTL::CompareFunctionGreater);
            sd->setStencilFailureOperation(MTL::StencilOperationKeep);
            sd->setDepthFailureOperation(MTL::StencilOperationIncrementClamp);
            sd->setDepthStencilPassOperation(MTL::StencilOperationIncrementClamp);
            dsd->setFrontFaceStencil(sd);
            dsd->setBackFaceStencil(sd);
            sd->release();
        }
        // With only the stencil test on, depth always passes and is not written, so just the
        // stencil decides.
        dsd->setDepthCompareFunction(desc.depth_test ? MTL::CompareFunctionLess : MTL::CompareFunctionAlways);
        dsd->setDepthWriteEnabled(desc.depth_test);
        MTL::DepthStencilState* state = get_globals()->device->newDepthStencilState(dsd);
        encoder->setStencilReferenceValue(desc.stencil_ref);
        encoder->setDepthStencilState(state);
        // The encoder keeps its own reference to the state, so the one from the "new" call can be
        // given up here.
        state->release();
        dsd->release();
    }
    encoder->setRenderPipelineState(info.pipeline);
    for (int i = 0; i < 16; ++i) {
        if (desc.uniforms[i].size == 0) continue;
        // The bytes are copied into the command stream during the call, so the caller may reuse
        // its uniform memory afterwards. The array index is the buffer index in both stages; a
        // size of 0 marks an unused entry.
        encoder->setVertexBytes(desc.uniforms[i].data, desc.uniforms[i].size, i);
        encoder->setFragmentBytes(desc.uniforms[i].data, desc.uniforms[i].size, i);
    }
    // Four zeros stand for the full pass area, so a zero-initialised description with a 640 x 360
    // target draws to all of it.
    const bool all_zero =
        desc.viewport[0] == 0 && desc.viewport[1] == 0 && desc.viewport[2] == 0 && desc.viewport[3] == 0;
    encoder->setViewport(all_zero ? MTL::Viewport{0, 0, double(w), double(h), 0, 1}
                                  : MTL::Viewport{desc.viewport[0], desc.viewport[1], desc.viewport[2],
                                                  desc.viewport[3], 0, 1});

    // The slot is taken only after the last early return, so each slot popped here reaches
    // return_pass_slot_later. A result of -1 needs no branch, as the helpers below handle it.
    const int32_t slot = pop_pass_slot();
    if (desc.vertex_mode == vertex_mode_quad) {
        // Corners at pass pixels (0|w, 0|h) in clip space; texture coordinates fixed.
        const float quad[16] = {-1,
                                -1,
                                0,
                                0,
                                2.0f * w / w - 1,
                                -1,
                                1,
                                0,
                                -1,
                                2.0f * h / h - 1,
                                0,
                                1,
                                2.0f * w / w - 1,
                                2.0f * h / h - 1,
                                1,
                                1};
        // The corners come in strip order: (-1,-1), (1,-1), (-1,1), (1,1), with 2 * w / w - 1 = 1
        // for the far edges. Four vertices of 16 bytes make 64 bytes.
        encoder->setVertexBuffer(pass_vertex_buffer(slot, quad, sizeof quad), 0, 1);
    } else if (desc.vertex_buffer) {
        encoder->setVertexBuffer(grid_buffer(slot, gw, gh), 0, 1);
    }
    bind_pass_inputs(encoder, *shader, desc.inputs);
    // The count must match the points that grid_buffer wrote: 640 x 360 gives 230400. When no
    // vertex buffer is requested the same number of vertices is drawn with none bound here.
    const uint32_t count =
        desc.vertex_mode == vertex_mode_quad ? 4u : static_cast<uint32_t>(gw) * static_cast<uint32_t>(gh);
    encoder->drawPrimitives(get_mtl_primitive(desc.primitive), NS::UInteger(0), count);
    encoder->endEncoding();
    // The pass's own command buffer is handed over, not cb: it is null for passes on the shared
    // buffer, which sends their slots through the resource system's delayed queue instead.
    return_pass_slot_later(slot, desc.command_buffer);
}

}  // namespace kwel::system
