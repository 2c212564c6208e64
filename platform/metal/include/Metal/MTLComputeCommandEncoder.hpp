// Stand-in for Metal's compute encoder: binds arguments and dispatches a registered kernel over threadgroups.
#pragma once

#include <array>
#include <vector>

#include "MTLCommandEncoder.hpp"
#include "MTLTypes.hpp"

namespace MTL {

class Buffer;
class Texture;
class SamplerState;
class ComputePipelineState;

class ComputeCommandEncoder : public NS::Referencing<ComputeCommandEncoder, CommandEncoder> {
public:
    static constexpr NS::UInteger max_buffers = 31;
    static constexpr NS::UInteger max_textures = 128;
    static constexpr NS::UInteger max_samplers = 16;
    static constexpr NS::UInteger max_threadgroup_memory = 32768;

    void setComputePipelineState(const ComputePipelineState* state);
    void setBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index);
    void setBufferOffset(NS::UInteger offset, NS::UInteger index);
    // Copies the bytes now (at most 4096).
    void setBytes(const void* bytes, NS::UInteger length, NS::UInteger index);
    void setTexture(const Texture* texture, NS::UInteger index);
    void setSamplerState(const SamplerState* sampler, NS::UInteger index);
    void setThreadgroupMemoryLength(NS::UInteger length, NS::UInteger index);
    // Runs the kernel once per threadgroup of the grid; threadgroups are spread over the cores.
    void dispatchThreadgroups(Size threadgroupsPerGrid, Size threadsPerThreadgroup);
    // Covers exactly threadsPerGrid threads (edge threadgroups are partial).
    void dispatchThreads(Size threadsPerGrid, Size threadsPerThreadgroup);

private:
    friend class CommandBuffer;
    explicit ComputeCommandEncoder(CommandBuffer* command_buffer);
    void dispatch(Size groups, Size threads_per_group, Size grid, const char* operation);

    struct BufferBinding {
        const Buffer* buffer = nullptr;
        NS::UInteger offset = 0;
        std::vector<std::byte> bytes;  // setBytes
        bool inline_bytes = false;
    };
    const ComputePipelineState* m_pipeline = nullptr;
    std::array<BufferBinding, max_buffers> m_buffers{};
    std::array<const Texture*, max_textures> m_textures{};
    std::array<const SamplerState*, max_samplers> m_samplers{};
    std::array<NS::UInteger, max_buffers> m_threadgroup_memory{};
};

}  // namespace MTL
