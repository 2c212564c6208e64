// The render encoder of the Metal stand-in: per-stage argument tables, state, and draws recorded for the
// rasteriser; also the command buffer's render-encoder creation and drawable presentation.
#include <Metal/Metal.hpp>
#include <MetalCPU/render.hpp>

#include <cstring>

#include <fmt/format.h>

#include "access.hpp"
#include "device_engine.hpp"
#include "log.hpp"
#include "rasterizer.hpp"

namespace MTL {

using mtl_cpu::CommandBufferAccess;

// Turns encoder calls into commands recorded on a command buffer, which do their work only when
// the buffer executes. Opening an encoder checks the pass, builds its targets and records their
// load actions. The setters then change only the encoder's own state, and a draw copies that state
// into a DrawState and records a call to run_draw with it. Bad arguments are passed to
// CommandBufferAccess::refuse with a message naming the call, and leave the state as it was.
RenderCommandEncoder* CommandBuffer::renderCommandEncoder(const RenderPassDescriptor* descriptor) {
    const char* op = "MTL::CommandBuffer::renderCommandEncoder";
    if (!descriptor) {
        mtl_cpu::log()->error("{}: no render pass descriptor", op);
        return nullptr;
    }
    {
        // Status and open encoder are read under the lock, which ends with this block, before the
        // targets are built.
        std::lock_guard lock(m_state->mutex);
        if (m_state->status != CommandBufferStatusNotEnqueued) {
            mtl_cpu::log()->error("{}: the command buffer was already committed", op);
            return nullptr;
        }
        if (m_state->open_encoder) {
            mtl_cpu::log()->error("{}: another encoder of this command buffer is still open", op);
            return nullptr;
        }
    }
    std::string why;
    std::shared_ptr<mtl_cpu::RenderTargets> targets = mtl_cpu::make_render_targets(descriptor, why);
    if (!targets) {
        mtl_cpu::log()->error("{}: {}", op, why);
        return nullptr;
    }
    auto* encoder = new RenderCommandEncoder(this, targets);
    m_state->open_encoder = encoder;
    // Recorded before the caller can reach the encoder, so the clears run ahead of its draws, and
    // they run even if no draw follows. The captured pointer keeps the targets alive until then.
    CommandBufferAccess::record(this,
                                [targets](mtl_cpu::Execution&) { mtl_cpu::load_render_targets(*targets); });
    return encoder->autorelease();
}

void CommandBuffer::presentDrawable(Drawable* drawable) {
    if (!drawable) return;
    // Copies of the recorded lambda share this one retain, and the deleter releases the drawable
    // when the last copy goes. Presentation takes its place among the recorded commands, after
    // those recorded earlier.
    std::shared_ptr<Drawable> held(drawable->retain(), [](Drawable* d) { d->release(); });
    CommandBufferAccess::record(this, [held](mtl_cpu::Execution&) { held->present(); });
}

RenderCommandEncoder::RenderCommandEncoder(CommandBuffer* command_buffer,
                                           std::shared_ptr<const mtl_cpu::RenderTargets> targets)
    : NS::Referencing<RenderCommandEncoder, CommandEncoder>(command_buffer), m_targets(std::move(targets)) {
    // Until the caller sets them, viewport and scissor cover the whole target, with depth from 0
    // to 1. The sizes come from m_targets because the parameter was moved from.
    m_viewport = Viewport{
        0.0, 0.0, static_cast<double>(m_targets->width), static_cast<double>(m_targets->height), 0.0, 1.0};
    m_scissor = ScissorRect{0, 0, m_targets->width, m_targets->height};
}

RenderCommandEncoder::~RenderCommandEncoder() = default;

// Binds a buffer to one slot of a stage, or empties the slot when the buffer is null, in which
// case the offset is not checked. An offset equal to the length passes: for 256 bytes, 256 is
// accepted and 257 refused.
bool RenderCommandEncoder::set_buffer(Stage& stage, const Buffer* buffer, NS::UInteger offset,
                                      NS::UInteger index, const char* op) {
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return false;
    if (index >= max_buffers || (buffer && offset > buffer->length())) {
        CommandBufferAccess::refuse(cb,
                                    fmt::format("{}: index {} or offset {} out of range", op, index, offset));
        return false;
    }
    // The whole binding is replaced, so bytes set earlier at this index are dropped.
    stage.buffers[index] = BufferBinding{buffer, offset, nullptr};
    return true;
}

// Moves the offset of a buffer that is already bound. A slot that is empty or was filled by
// set_bytes holds no buffer and is refused. Draws already recorded keep the offset they copied.
bool RenderCommandEncoder::set_offset(Stage& stage, NS::UInteger offset, NS::UInteger index, const char* op) {
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return false;
    if (index >= max_buffers || !stage.buffers[index].buffer ||
        offset > stage.buffers[index].buffer->length()) {
        CommandBufferAccess::refuse(cb,
                                    fmt::format("{}: index {} or offset {} out of range", op, index, offset));
        return false;
    }
    stage.buffers[index].offset = offset;
    return true;
}

// Binds a copy of the caller's bytes, so the caller may reuse its memory at once. Up to 4096 bytes
// are accepted; a null pointer passes only with length 0, which binds an empty vector.
bool RenderCommandEncoder::set_bytes(Stage& stage, const void* bytes, NS::UInteger length, NS::UInteger index,
                                     const char* op) {
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return false;
    if (index >= max_buffers || length > 4096 || (!bytes && length)) {
        CommandBufferAccess::refuse(cb,
                                    fmt::format("{}: index {} or length {} out of range", op, index, length));
        return false;
    }
    // A new vector is made for each call instead of overwriting the old one, which recorded draws
    // may still share.
    auto copy = std::make_shared<std::vector<std::byte>>(length);
    // The test keeps a null pointer away from memcpy, which does not allow one even for zero
    // bytes.
    if (length) std::memcpy(copy->data(), bytes, length);
    stage.buffers[index] = BufferBinding{nullptr, 0, std::move(copy)};
    return true;
}

// Only the index is checked; a null texture empties the slot.
bool RenderCommandEncoder::set_texture(Stage& stage, const Texture* texture, NS::UInteger index,
                                       const char* op) {
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return false;
    if (index >= max_textures) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: index {} out of range", op, index));
        return false;
    }
    stage.textures[index] = texture;
    return true;
}

// Works as set_texture does, with the smaller sampler table.
bool RenderCommandEncoder::set_sampler(Stage& stage, const SamplerState* sampler, NS::UInteger index,
                                       const char* op) {
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return false;
    if (index >= max_samplers) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: index {} out of range", op, index));
        return false;
    }
    stage.samplers[index] = sampler;
    return true;
}

// The pipeline is not compared with the targets here; draw does that, so a mismatch shows only at
// the next draw.
void RenderCommandEncoder::setRenderPipelineState(const RenderPipelineState* state) {
    if (open_buffer("MTL::RenderCommandEncoder::setRenderPipelineState")) m_pipeline = state;
}
void RenderCommandEncoder::setVertexBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index) {
    set_buffer(m_vertex, buffer, offset, index, "MTL::RenderCommandEncoder::setVertexBuffer");
}
void RenderCommandEncoder::setVertexBufferOffset(NS::UInteger offset, NS::UInteger index) {
    set_offset(m_vertex, offset, index, "MTL::RenderCommandEncoder::setVertexBufferOffset");
}
void RenderCommandEncoder::setVertexBytes(const void* bytes, NS::UInteger length, NS::UInteger index) {
    set_bytes(m_vertex, bytes, length, index, "MTL::RenderCommandEncoder::setVertexBytes");
}
void RenderCommandEncoder::setVertexTexture(const Texture* texture, NS::UInteger index) {
    set_texture(m_vertex, texture, index, "MTL::RenderCommandEncoder::setVertexTexture");
}
void RenderCommandEncoder::setVertexSamplerState(const SamplerState* sampler, NS::UInteger index) {
    set_sampler(m_vertex, sampler, index, "MTL::RenderCommandEncoder::setVertexSamplerState");
}
void RenderCommandEncoder::setFragmentBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index) {
    set_buffer(m_fragment, buffer, offset, index, "MTL::RenderCommandEncoder::setFragmentBuffer");
}
void RenderCommandEncoder::setFragmentBufferOffset(NS::UInteger offset, NS::UInteger index) {
    set_offset(m_fragment, offset, index, "MTL::RenderCommandEncoder::setFragmentBufferOffset");
}
void RenderCommandEncoder::setFragmentBytes(const void* bytes, NS::UInteger length, NS::UInteger index) {
    set_bytes(m_fragment, bytes, length, index, "MTL::RenderCommandEncoder::setFragmentBytes");
}
void RenderCommandEncoder::setFragmentTexture(const Texture* texture, NS::UInteger index) {
    set_texture(m_fragment, texture, index, "MTL::RenderCommandEncoder::setFragmentTexture");
}
void RenderCommandEncoder::setFragmentSamplerState(const SamplerState* sampler, NS::UInteger index) {
    set_sampler(m_fragment, sampler, index, "MTL::RenderCommandEncoder::setFragmentSamplerState");
}

// Stored as given, with no check against the target size, unlike the scissor.
void RenderCommandEncoder::setViewport(Viewport viewport) {
    if (open_buffer("MTL::RenderCommandEncoder::setViewport")) m_viewport = viewport;
}

// Accepts a rectangle that may touch the target's edges but not cross them. On a 640x480 target, x
// 600 with width 40 ends at 640 and passes; x 601 ends at 641 and is refused, leaving the previous
// scissor in force.
void RenderCommandEncoder::setScissorRect(ScissorRect rect) {
    const char* op = "MTL::RenderCommandEncoder::setScissorRect";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    if (rect.x + rect.width > m_targets->width || rect.y + rect.height > m_targets->height) {
        CommandBufferAccess::refuse(
            cb, fmt::format("{}: ({}, {}, {}, {}) lies outside the {}x{} render target", op, rect.x, rect.y,
                            rect.width, rect.height, m_targets->width, m_targets->height));
        return;
    }
    m_scissor = rect;
}

void RenderCommandEncoder::setTriangleFillMode(TriangleFillMode mode) {
    if (open_buffer("MTL::RenderCommandEncoder::setTriangleFillMode")) m_fill = mode;
}
void RenderCommandEncoder::setCullMode(CullMode mode) {
    if (open_buffer("MTL::RenderCommandEncoder::setCullMode")) m_cull = mode;
}
void RenderCommandEncoder::setFrontFacingWinding(Winding winding) {
    if (open_buffer("MTL::RenderCommandEncoder::setFrontFacingWinding")) m_winding = winding;
}
// A null state is accepted; draws then carry no depth-stencil description.
void RenderCommandEncoder::setDepthStencilState(const DepthStencilState* state) {
    if (open_buffer("MTL::RenderCommandEncoder::setDepthStencilState")) m_depth_stencil = state;
}
void RenderCommandEncoder::setStencilReferenceValue(uint32_t value) {
    if (open_buffer("MTL::RenderCommandEncoder::setStencilReferenceValue")) m_stencil_reference = value;
}
void RenderCommandEncoder::setBlendColor(float red, float green, float blue, float alpha) {
    if (open_buffer("MTL::RenderCommandEncoder::setBlendColor")) m_blend_color = {red, green, blue, alpha};
}

// Forwards to draw with a null index buffer, which marks the draw as not indexed; the index type
// passed along is only a filler.
void RenderCommandEncoder::drawPrimitives(PrimitiveType type, NS::UInteger start, NS::UInteger count,
                                          NS::UInteger instances) {
    draw(type, start, count, instances, nullptr, 0, IndexTypeUInt16, 0, 0,
         "MTL::RenderCommandEncoder::drawPrimitives");
}

// Checks that the index range fits its buffer before handing over to draw. The index values
// themselves are not read here.
void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, NS::UInteger count, IndexType index_type,
                                                 const Buffer* index_buffer, NS::UInteger index_offset,
                                                 NS::UInteger instances, NS::Integer base_vertex,
                                                 NS::UInteger base_instance) {
    const char* op = "MTL::RenderCommandEncoder::drawIndexedPrimitives";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    // The offset must be a multiple of this size: 6 suits 16-bit indices but not 32-bit ones. For
    // 36 16-bit indices at offset 8 the buffer needs 8 + 72 = 80 bytes.
    const NS::UInteger index_size = index_type == IndexTypeUInt16 ? 2 : 4;
    if (!index_buffer || index_offset % index_size != 0 ||
        index_offset + count * index_size > index_buffer->length()) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {} indices at offset {} do not fit the index buffer",
                                                    op, count, index_offset));
        return;
    }
    // The first vertex is 0 because the start of an indexed draw is already given by the index
    // offset.
    draw(type, 0, count, instances, index_buffer, index_offset, index_type, base_vertex, base_instance, op);
}

// Both public draw calls end here. It validates the state, takes a snapshot of everything the
// rasteriser needs, and records the run, so that later setter calls affect only later draws.
void RenderCommandEncoder::draw(PrimitiveType type, NS::UInteger first, NS::UInteger count,
                                NS::UInteger instances, const Buffer* index_buffer, NS::UInteger index_offset,
                                IndexType index_type, NS::Integer base_vertex, NS::UInteger base_instance,
                                const char* op) {
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    std::string why;
    // A pass without a colour texture counts as PixelFormatInvalid, so its pipeline must also
    // leave colour attachment 0 at that format.
    const PixelFormat color_format =
        m_targets->color.texture ? m_targets->color.texture->pixelFormat() : PixelFormatInvalid;
    // The tests form a chain that reports the first problem found. The null test must stay first,
    // since the next one dereferences the pipeline.
    if (!m_pipeline) {
        why = "no render pipeline state is set";
    } else if (m_pipeline->color_attachment(0).format != color_format) {
        why = fmt::format("the pipeline's colour format {} differs from the attachment's {}",
                          static_cast<int>(m_pipeline->color_attachment(0).format),
                          static_cast<int>(color_format));
    } else if (type > PrimitiveTypeTriangleStrip) {
        // The comparison relies on the triangle strip having the highest value among the primitive
        // types.
        why = "unknown primitive type";
    } else if (first + count > 0xFFFFFFFFu || instances > 0xFFFFFFFFu) {
        // The record stores these numbers in 32 bits, so they are tested before the casts below:
        // first 0xFFFFFFFF with count 1 adds up to 0x100000000 and is refused.
        why = "too many vertices";
    }
    if (!why.empty()) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {}", op, why));
        return;
    }
    // An empty draw is no error and records nothing. It comes after the checks, so a missing
    // pipeline is still reported.
    if (count == 0 || instances == 0) return;

    // Held by shared_ptr so that copies of the recorded lambda share one record instead of copying
    // its large binding tables.
    auto record = std::make_shared<mtl_cpu::DrawState>();
    mtl_cpu::DrawState& d = *record;
    d.targets = m_targets;
    d.pipeline = m_pipeline;
    // The record holds raw pointers to the pipeline, buffers, textures and samplers, so each is
    // also passed to keep on the command buffer. A new raw pointer field in DrawState needs the
    // same call.
    CommandBufferAccess::keep(cb, m_pipeline);
    // The description is copied by value, so the record does not refer to the state object.
    if (m_depth_stencil) d.depth_stencil = m_depth_stencil->description();
    // Copies each slot, bound or not, so null pointers reach keep as well. The limits max_buffers,
    // max_textures and max_samplers must not exceed the StageBinding arrays of 31, 128 and 16
    // entries.
    auto copy_stage = [&](const Stage& from, mtl_cpu::StageBinding& to) {
        for (size_t i = 0; i < max_buffers; ++i) {
            to.buffers[i] = from.buffers[i].buffer;
            to.offsets[i] = from.buffers[i].offset;
            // Shares the vector instead of copying its bytes; set_bytes never writes to one after
            // binding it.
            to.bytes[i] = from.buffers[i].bytes;
            CommandBufferAccess::keep(cb, from.buffers[i].buffer);
        }
        for (size_t i = 0; i < max_textures; ++i) {
            to.textures[i] = from.textures[i];
            CommandBufferAccess::keep(cb, from.textures[i]);
        }
        for (size_t i = 0; i < max_samplers; ++i) {
            to.samplers[i] = from.samplers[i];
            CommandBufferAccess::keep(cb, from.samplers[i]);
        }
    };
    copy_stage(m_vertex, d.vertex);
    copy_stage(m_fragment, d.fragment);
    d.viewport = m_viewport;
    d.scissor = m_scissor;
    d.fill = m_fill;
    d.cull = m_cull;
    d.winding = m_winding;
    d.stencil_reference = m_stencil_reference;
    d.blend_color = m_blend_color;
    d.primitive = type;
    d.first = static_cast<uint32_t>(first);
    d.count = static_cast<uint32_t>(count);
    d.instances = static_cast<uint32_t>(instances);
    d.index_buffer = index_buffer;
    CommandBufferAccess::keep(cb, index_buffer);
    d.index_offset = index_offset;
    d.index_type = index_type;
    d.base_vertex = base_vertex;
    d.base_instance = static_cast<uint32_t>(base_instance);
    // The engine is taken from the execution, so nothing is shaded while encoding.
    CommandBufferAccess::record(
        cb, [record](mtl_cpu::Execution& execution) { mtl_cpu::run_draw(*record, execution.engine); });
}

}  // namespace MTL
