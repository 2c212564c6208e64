// State shared by the Metal render and geometry passes: the pipeline cache, the ring of pass slots with
// their vertex buffers, the cached point grids and the GPU-memory report clock.
#pragma once

#include <Metal/Metal.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kwel/system/handles.h"

namespace kwel::system {

struct PipelineKey {
    uint32_t shader = 0;
    uint64_t pixel_format = 0;
    uint64_t bits = 0;
    bool operator==(const PipelineKey&) const = default;
};

struct PipelineKeyHash {
    size_t operator()(const PipelineKey& k) const {
        return k.shader ^ (static_cast<uint64_t>(static_cast<uint32_t>(k.pixel_format)) << 1) ^
               (static_cast<uint64_t>(static_cast<uint32_t>(k.bits)) << 2);
    }
};

struct mtl_pipeline_info {
    MTL::RenderPipelineState* pipeline = nullptr;  // one owned reference
    uint64_t bits = 0;
};

constexpr int32_t pass_slot_count = 1024;

struct metal_pass_state {
    std::array<MTL::Buffer*, pass_slot_count> pass_vertex_buffers{};
    std::array<MTL::Buffer*, pass_slot_count> grid_vertex_buffers{};
    std::array<int32_t, pass_slot_count> pass_slot_ring{};
    uint32_t pass_slot_push_count = 0;
    uint32_t pass_slot_pop_count = 0;
    std::mutex pass_slot_lock;
    std::unordered_map<uint32_t, int32_t> grid_slots;
    int64_t gpu_memory_log_time = 0;
    uint64_t gpu_memory_logged_bytes = 0;
    std::vector<float> grid_scratch;
    std::unordered_map<PipelineKey, mtl_pipeline_info, PipelineKeyHash> pipelines;
};

metal_pass_state& pass_state();

void push_pass_slot(int32_t slot);
// A free slot, or -1 when every slot is still waiting for its return (never one slot for two passes).
int32_t pop_pass_slot();
// Gives the slot back three frames from now, or when the given command buffer's work has run.
void return_pass_slot_later(int32_t slot, MTL::CommandBuffer* command_buffer);

// Writes bytes into the slot's pass vertex buffer (growing it when too small) and returns the buffer; with
// no slot a buffer that only the encoder keeps. The caller binds it.
MTL::Buffer* pass_vertex_buffer(int32_t slot, const void* bytes, size_t size);

MTL::PrimitiveType get_mtl_primitive(int32_t primitive);

// The render pass descriptor's attachments from the load action: 0 clear, 1 load, else don't care.
MTL::LoadAction mtl_load_action(int32_t load_action);

// Binds the listed textures where the shader's record declares them, with each texture's own sampler.
struct render_pass_input;
struct shader_data;
void bind_pass_inputs(MTL::RenderCommandEncoder* encoder, const shader_data& shader,
                      const render_pass_input* inputs);

// Colour attachment 0 blending as the passes use it: source alpha with one-minus-source-alpha, or additive.
void set_pass_blending(MTL::RenderPipelineColorAttachmentDescriptor* color, bool blend, int32_t blend_mode);

}  // namespace kwel::system
