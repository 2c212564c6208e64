// Stand-in for Metal's render encoder: per-stage bindings and draws that the CPU rasteriser runs in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "MTLCommandEncoder.hpp"
#include "MTLTypes.hpp"

namespace mtl_cpu {
// Records the state a render pass draws with and turns each draw call into work for the CPU
// rasteriser. The setters fill two separate binding tables, one for the vertex stage and one for
// the fragment stage, plus the fixed-function state. That state persists from one draw to the
// next, so a setter affects the draws that follow it and a pipeline has to be set before the first
// draw. The public methods come in vertex and fragment pairs, and the private helpers take the
// stage as a parameter so one helper can serve both.
struct RenderTargets;
struct DrawRecord;
}  // namespace mtl_cpu

namespace MTL {

class Buffer;
class Texture;
class SamplerState;
class RenderPipelineState;
class DepthStencilState;
class RenderPassDescriptor;

// The numbers match Metal's own. A list uses separate vertices and a strip reuses them: six
// vertices make two triangles as a list but four as a strip.
enum PrimitiveType : NS::UInteger {
    PrimitiveTypePoint = 0,
    PrimitiveTypeLine = 1,
    PrimitiveTypeLineStrip = 2,
    PrimitiveTypeTriangle = 3,
    PrimitiveTypeTriangleStrip = 4,
};

enum IndexType : NS::UInteger { IndexTypeUInt16 = 0, IndexTypeUInt32 = 1 };
enum TriangleFillMode : NS::UInteger { TriangleFillModeFill = 0, TriangleFillModeLines = 1 };
enum CullMode : NS::UInteger { CullModeNone = 0, CullModeFront = 1, CullModeBack = 2 };
// The winding decides which triangles count as front-facing, so a cull mode only has meaning
// together with it.
enum Winding : NS::UInteger { WindingClockwise = 0, WindingCounterClockwise = 1 };

struct Viewport {
    double originX = 0.0, originY = 0.0, width = 0.0, height = 0.0, znear = 0.0, zfar = 1.0;
};

struct ScissorRect {
    NS::UInteger x = 0, y = 0, width = 0, height = 0;
};

class RenderCommandEncoder : public NS::Referencing<RenderCommandEncoder, CommandEncoder> {
public:
    // These limits size the binding tables in Stage, so a valid buffer index runs from 0 to 30.
    // Raising one enlarges both the vertex and the fragment table.
    static constexpr NS::UInteger max_buffers = 31;
    static constexpr NS::UInteger max_textures = 128;
    static constexpr NS::UInteger max_samplers = 16;

    void setRenderPipelineState(const RenderPipelineState* state);
    void setVertexBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index);
    // Moves the start of the buffer already bound at this index and leaves the binding itself in
    // place, which suits many draws from one large buffer.
    void setVertexBufferOffset(NS::UInteger offset, NS::UInteger index);
    // Copies the bytes now (at most 4096).
    void setVertexBytes(const void* bytes, NS::UInteger length, NS::UInteger index);
    void setVertexTexture(const Texture* texture, NS::UInteger index);
    void setVertexSamplerState(const SamplerState* sampler, NS::UInteger index);
    void setFragmentBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index);
    void setFragmentBufferOffset(NS::UInteger offset, NS::UInteger index);
    void setFragmentBytes(const void* bytes, NS::UInteger length, NS::UInteger index);
    void setFragmentTexture(const Texture* texture, NS::UInteger index);
    void setFragmentSamplerState(const SamplerState* sampler, NS::UInteger index);

    void setViewport(Viewport viewport);
    // Pixels outside the rectangle are not drawn; it is limited to the render target.
    void setScissorRect(ScissorRect rect);
    void setTriangleFillMode(TriangleFillMode mode);
    void setCullMode(CullMode mode);
    void setFrontFacingWinding(Winding winding);
    void setDepthStencilState(const DepthStencilState* state);
    void setStencilReferenceValue(uint32_t value);
    void setBlendColor(float red, float green, float blue, float alpha);

    void drawPrimitives(PrimitiveType type, NS::UInteger vertexStart, NS::UInteger vertexCount,
                        NS::UInteger instanceCount = 1);
    // The buffer offset is in bytes, so 100 with 16-bit indices starts at the fiftieth index after
    // the first. baseVertex is signed and is added to each index fetched: index 5 with a base of
    // -2 reads vertex 3.
    void drawIndexedPrimitives(PrimitiveType type, NS::UInteger indexCount, IndexType indexType,
                               const Buffer* indexBuffer, NS::UInteger indexBufferOffset,
                               NS::UInteger instanceCount = 1, NS::Integer baseVertex = 0,
                               NS::UInteger baseInstance = 0);

private:
    friend class CommandBuffer;
    RenderCommandEncoder(CommandBuffer* command_buffer,
                         std::shared_ptr<const mtl_cpu::RenderTargets> targets);
    ~RenderCommandEncoder() override;

    struct BufferBinding {
        // A raw pointer, so copying a binding does not change the buffer's reference count; code
        // that stores or drops a binding has to handle the count itself.
        const Buffer* buffer = nullptr;
        NS::UInteger offset = 0;
        // The pointed-to vector is const, so new bytes for a slot need a new vector. Anything that
        // still shares the old one keeps seeing the old contents.
        std::shared_ptr<const std::vector<std::byte>> bytes;  // setBytes
    };
    // Indices are local to a stage: buffer 0 for vertices and buffer 0 for fragments are different
    // slots.
    struct Stage {
        std::array<BufferBinding, max_buffers> buffers{};
        std::array<const Texture*, max_textures> textures{};
        std::array<const SamplerState*, max_samplers> samplers{};
    };
    bool set_buffer(Stage& stage, const Buffer* buffer, NS::UInteger offset, NS::UInteger index,
                    const char* op);
    bool set_offset(Stage& stage, NS::UInteger offset, NS::UInteger index, const char* op);
    bool set_bytes(Stage& stage, const void* bytes, NS::UInteger length, NS::UInteger index, const char* op);
    bool set_texture(Stage& stage, const Texture* texture, NS::UInteger index, const char* op);
    bool set_sampler(Stage& stage, const SamplerState* sampler, NS::UInteger index, const char* op);
    void draw(PrimitiveType type, NS::UInteger first, NS::UInteger count, NS::UInteger instances,
              const Buffer* index_buffer, NS::UInteger index_offset, IndexType index_type,
              NS::Integer base_vertex, NS::UInteger base_instance, const char* op);

    std::shared_ptr<const mtl_cpu::RenderTargets> m_targets;
    const RenderPipelineState* m_pipeline = nullptr;
    const DepthStencilState* m_depth_stencil = nullptr;
    Stage m_vertex, m_fragment;
    // The member defaults of the viewport and scissor are zero-sized, so a drawable area has to
    // come from the constructor or a setter.
    Viewport m_viewport;
    ScissorRect m_scissor;
    TriangleFillMode m_fill = TriangleFillModeFill;
    CullMode m_cull = CullModeNone;
    Winding m_winding = WindingClockwise;
    uint32_t m_stencil_reference = 0;
    std::array<float, 4> m_blend_color{};
};

}  // namespace MTL
