// The CPU rasteriser behind the render encoder: render targets with their load actions, and one recorded
// draw.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Metal/MTLDepthStencil.hpp>
#include <Metal/MTLRenderCommandEncoder.hpp>
#include <Metal/MTLRenderPass.hpp>
#include <MetalCPU/render.hpp>

namespace mtl_cpu {

class DeviceEngine;

struct RenderAttachment {
    MTL::Texture* texture = nullptr;  // one reference held by the targets
    uint32_t level = 0;
    uint32_t slice = 0;  // array slice or depth plane
    MTL::LoadAction load = MTL::LoadActionDontCare;
    MTL::StoreAction store = MTL::StoreActionDontCare;
};

struct RenderTargets {
    RenderAttachment color, depth, stencil;
    float4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};
    float clear_depth = 1.0f;
    uint8_t clear_stencil = 0;
    uint32_t width = 0, height = 0;

    RenderTargets() = default;
    RenderTargets(const RenderTargets&) = delete;
    RenderTargets& operator=(const RenderTargets&) = delete;
    ~RenderTargets();
};

// The targets of a render pass descriptor, or null with the reason when they cannot be drawn into.
std::shared_ptr<RenderTargets> make_render_targets(const MTL::RenderPassDescriptor* descriptor,
                                                   std::string& why);

// Runs the load actions (clears) of the targets.
void load_render_targets(const RenderTargets& targets);

struct StageBinding {
    std::array<const MTL::Buffer*, 31> buffers{};
    std::array<NS::UInteger, 31> offsets{};
    std::array<std::shared_ptr<const std::vector<std::byte>>, 31> bytes{};
    std::array<const MTL::Texture*, 128> textures{};
    std::array<const MTL::SamplerState*, 16> samplers{};
};

struct DrawState {
    std::shared_ptr<const RenderTargets> targets;
    const MTL::RenderPipelineState* pipeline = nullptr;
    std::optional<DepthStencilDescription> depth_stencil;
    StageBinding vertex, fragment;
    MTL::Viewport viewport;
    MTL::ScissorRect scissor;
    MTL::TriangleFillMode fill = MTL::TriangleFillModeFill;
    MTL::CullMode cull = MTL::CullModeNone;
    MTL::Winding winding = MTL::WindingClockwise;
    uint32_t stencil_reference = 0;
    float4 blend_color{};

    MTL::PrimitiveType primitive = MTL::PrimitiveTypeTriangle;
    uint32_t first = 0, count = 0, instances = 1;
    const MTL::Buffer* index_buffer = nullptr;
    NS::UInteger index_offset = 0;
    MTL::IndexType index_type = MTL::IndexTypeUInt16;
    int64_t base_vertex = 0;
    uint32_t base_instance = 0;
};

// Shades the vertices, assembles, clips and rasterises the primitives in order; rows are spread over the
// engine's workers in bands, so every pixel still sees its primitives in submission order.
void run_draw(const DrawState& draw, DeviceEngine& engine);

}  // namespace mtl_cpu
