// The compute encoder of the Metal stand-in: argument tables and threadgroup dispatch over the cores.
#include <Metal/Metal.hpp>
#include <MetalCPU/registry.hpp>

#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "access.hpp"
#include "device_engine.hpp"
#include "log.hpp"

namespace MTL {

using mtl_cpu::CommandBufferAccess;
using mtl_cpu::Execution;
using mtl_cpu::ResourceAccess;

ComputeCommandEncoder::ComputeCommandEncoder(CommandBuffer* command_buffer)
    : NS::Referencing<ComputeCommandEncoder, CommandEncoder>(command_buffer) {}

void ComputeCommandEncoder::setComputePipelineState(const ComputePipelineState* state) {
    if (open_buffer("MTL::ComputeCommandEncoder::setComputePipelineState")) m_pipeline = state;
}

// Replaces whatever the slot held, inline bytes included. A null buffer clears it. An offset equal
// to the length passes and leaves a view of zero bytes.
void ComputeCommandEncoder::setBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index) {
    const char* op = "MTL::ComputeCommandEncoder::setBuffer";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    if (index >= max_buffers || (buffer && offset > buffer->length())) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: index {} or offset {} out of range", op, index, offset));
        return;
    }
    m_buffers[index] = BufferBinding{buffer, offset, {}, false};
}

void ComputeCommandEncoder::setBufferOffset(NS::UInteger offset, NS::UInteger index) {
    const char* op = "MTL::ComputeCommandEncoder::setBufferOffset";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    // A slot filled by setBytes has no buffer, so moving its offset is refused too.
    if (index >= max_buffers || !m_buffers[index].buffer || offset > m_buffers[index].buffer->length()) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: index {} or offset {} out of range", op, index, offset));
        return;
    }
    m_buffers[index].offset = offset;
}

void ComputeCommandEncoder::setBytes(const void* bytes, NS::UInteger length, NS::UInteger index) {
    const char* op = "MTL::ComputeCommandEncoder::setBytes";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    if (index >= max_buffers || length > 4096 || (!bytes && length)) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: index {} or length {} out of range", op, index, length));
        return;
    }
    // The bytes are copied, so the caller may reuse its memory as soon as the call returns.
    BufferBinding binding{nullptr, 0, std::vector<std::byte>(length), true};
    // memcpy must not get a null pointer, even for zero bytes.
    if (length) std::memcpy(binding.bytes.data(), bytes, length);
    m_buffers[index] = std::move(binding);
}

void ComputeCommandEncoder::setTexture(const Texture* texture, NS::UInteger index) {
    const char* op = "MTL::ComputeCommandEncoder::setTexture";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    if (index >= max_textures) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: index {} out of range", op, index));
        return;
    }
    // A null texture is accepted and empties the slot; run_dispatch skips it.
    m_textures[index] = texture;
}

void ComputeCommandEncoder::setSamplerState(const SamplerState* sampler, NS::UInteger index) {
    const char* op = "MTL::ComputeCommandEncoder::setSamplerState";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    if (index >= max_samplers) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: index {} out of range", op, index));
        return;
    }
    m_samplers[index] = sampler;
}

void ComputeCommandEncoder::setThreadgroupMemoryLength(NS::UInteger length, NS::UInteger index) {
    const char* op = "MTL::ComputeCommandEncoder::setThreadgroupMemoryLength";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    // Since each length is a multiple of 16, the offsets that run_dispatch adds up are too. The
    // limit here is per slot; dispatch checks the sum.
    if (index >= max_buffers || length % 16 != 0 || length > max_threadgroup_memory) {
        CommandBufferAccess::refuse(
            cb, fmt::format("{}: index {} or length {} invalid (multiples of 16 up to {})", op, index, length,
                            max_threadgroup_memory));
        return;
    }
    m_threadgroup_memory[index] = length;
}

// The grid is made of whole groups here: 4x4x1 groups of 8x8x1 threads make a grid of 32x32x1.
void ComputeCommandEncoder::dispatchThreadgroups(Size groups, Size threads) {
    dispatch(groups, threads, Size(groups.width * threads.width, groups.height * threads.height, groups.depth * threads.depth),
             "MTL::ComputeCommandEncoder::dispatchThreadgroups");
}

void ComputeCommandEncoder::dispatchThreads(Size grid, Size threads) {
    // Rounds up so a partial group at the edge still runs: 100 threads in groups of 32 give (100 +
    // 31) / 32 = 4 groups, while the grid passed on stays 100. A group size of 0 yields 0 instead
    // of dividing by it, and dispatch then refuses it.
    auto groups_for = [](NS::UInteger n, NS::UInteger per) { return per ? (n + per - 1) / per : 0; };
    dispatch(Size(groups_for(grid.width, threads.width), groups_for(grid.height, threads.height),
                  groups_for(grid.depth, threads.depth)),
             threads, grid, "MTL::ComputeCommandEncoder::dispatchThreads");
}

namespace {

// Snapshot of the encoder's tables for one dispatch. It is needed because the dispatch runs later,
// on the device thread, when the encoder may have been given other arguments or destroyed.
struct DispatchRecord {
    const mtl_cpu::KernelFunction* kernel = nullptr;
    std::array<const Buffer*, ComputeCommandEncoder::max_buffers> buffers{};
    std::array<NS::UInteger, ComputeCommandEncoder::max_buffers> offsets{};
    std::array<std::vector<std::byte>, ComputeCommandEncoder::max_buffers> inline_bytes;
    std::array<bool, ComputeCommandEncoder::max_buffers> is_inline{};
    std::array<const Texture*, ComputeCommandEncoder::max_textures> textures{};
    std::array<const SamplerState*, ComputeCommandEncoder::max_samplers> samplers{};
    std::array<NS::UInteger, ComputeCommandEncoder::max_buffers> threadgroup_memory{};
    mtl_cpu::uint3 groups, threads, grid;
};

// Builds one argument set shared by all threadgroups, then runs the kernel body once per
// threadgroup across the cores. Empty slots are left as KernelArguments sets them up.
void run_dispatch(DispatchRecord& d, Execution& execution) {
    mtl_cpu::KernelArguments arguments;
    for (size_t i = 0; i < d.buffers.size(); ++i) {
        if (d.is_inline[i]) {
            arguments.buffers[i] = {d.inline_bytes[i].data(), d.inline_bytes[i].size()};
        } else if (d.buffers[i]) {
            // The view runs from the offset to the end: a 1024-byte buffer bound at 256 gives 768
            // bytes. The checks in setBuffer and setBufferOffset keep the subtraction from going
            // below zero.
            arguments.buffers[i] = {ResourceAccess::gpu(d.buffers[i]) + d.offsets[i], d.buffers[i]->length() - d.offsets[i]};
        }
    }
    for (size_t i = 0; i < d.textures.size(); ++i) {
        if (d.textures[i]) arguments.textures[i] = mtl_cpu::gpu_view(d.textures[i]);
    }
    for (size_t i = 0; i < d.samplers.size(); ++i) {
        if (d.samplers[i]) arguments.samplers[i] = &ResourceAccess::sampler(d.samplers[i]);
    }
    // Packs the slots end to end: lengths 32, 0 and 48 get offsets 0, 32 and 32, with 80 bytes in
    // total.
    std::array<size_t, ComputeCommandEncoder::max_buffers> memory_offsets{};
    size_t memory_total = 0;
    for (size_t i = 0; i < d.threadgroup_memory.size(); ++i) {
        memory_offsets[i] = memory_total;
        memory_total += d.threadgroup_memory[i];
    }

    // Widened first, because the product of two 32-bit counts can exceed 32 bits.
    const size_t per_slice = static_cast<size_t>(d.groups.x) * d.groups.y;
    const size_t total = per_slice * d.groups.z;
    std::mutex failure_mutex;
    std::string failure;
    // Blocks until the whole range is done, which is why the lambda can capture locals by
    // reference.
    execution.engine.parallel_for(total, [&](size_t index) {
        thread_local std::vector<std::byte> memory;  // threadgroup memory: uninitialised, as on a GPU
        // Grows when needed and is then reused by the thread, so a threadgroup may find bytes left
        // by an earlier one.
        if (memory.size() < memory_total) memory.resize(memory_total);
        mtl_cpu::ThreadgroupContext group;
        // Unfolds the flat index, x fastest. With 4x3x2 groups per_slice is 12, so index 17 gives
        // x = 17 % 4 = 1, y = 17 % 12 / 4 = 1 and z = 17 / 12 = 1.
        group.threadgroup_position_in_grid = {static_cast<uint32_t>(index % d.groups.x),
                                              static_cast<uint32_t>(index % per_slice / d.groups.x),
                                              static_cast<uint32_t>(index / per_slice)};
        group.threads_per_threadgroup = d.threads;
        group.threadgroups_per_grid = d.groups;
        group.threads_per_grid = d.grid;
        group.arguments = &arguments;
        for (size_t i = 0; i < d.threadgroup_memory.size(); ++i) {
            if (d.threadgroup_memory[i]) group.threadgroup_memory[i] = {memory.data() + memory_offsets[i], d.threadgroup_memory[i]};
        }
        // An exception must not escape into a worker thread, where it would end the process. The
        // first one is kept as the failure and the other threadgroups still run.
        try {
            d.kernel->body(group);
        } catch (const std::exception& e) {
            std::lock_guard lock(failure_mutex);
            if (failure.empty()) failure = std::string("kernel failed: ") + e.what();
        }
    });
    if (!failure.empty()) execution.error = failure;
}

}  // namespace

// Checks everything before recording, so a refused dispatch leaves no command and no references
// behind; its message goes to the command buffer, which reports it when it executes.
void ComputeCommandEncoder::dispatch(Size groups, Size threads, Size grid, const char* op) {
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    std::string why;
    const NS::UInteger per_group = threads.width * threads.height * threads.depth;
    const Size limit = cb->device()->maxThreadsPerThreadgroup();
    NS::UInteger memory_total = 0;
    for (NS::UInteger length : m_threadgroup_memory) memory_total += length;
    const auto* kernel =
        m_pipeline ? dynamic_cast<const mtl_cpu::KernelFunction*>(ResourceAccess::body(m_pipeline)) : nullptr;
    if (!kernel) {
        why = "no compute pipeline state is set";
    } else if (per_group == 0 || per_group > m_pipeline->maxTotalThreadsPerThreadgroup() ||
               threads.width > limit.width || threads.height > limit.height || threads.depth > limit.depth) {
        why = fmt::format("{}x{}x{} threads per threadgroup exceed the limits", threads.width, threads.height,
                          threads.depth);
    } else if (groups.width > 0xFFFFFFFFu || groups.height > 0xFFFFFFFFu || groups.depth > 0xFFFFFFFFu ||
               grid.width > 0xFFFFFFFFu || grid.height > 0xFFFFFFFFu || grid.depth > 0xFFFFFFFFu) {
        why = "grid too large";
    } else if (memory_total > max_threadgroup_memory) {
        why = fmt::format("{} bytes of threadgroup memory exceed {}", memory_total, max_threadgroup_memory);
    }
    if (!why.empty()) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {}", op, why));
        return;
    }
    // Comes after the checks, so a zero thread size is refused as an error while an empty grid is
    // silently accepted.
    if (groups.width == 0 || groups.height == 0 || groups.depth == 0) return;  // nothing to run

    auto record = std::make_shared<DispatchRecord>();
    record->kernel = kernel;
    // The command buffer holds each resource until execute has run the commands, unless it was
    // made with unretained references.
    CommandBufferAccess::keep(cb, m_pipeline);
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        record->buffers[i] = m_buffers[i].buffer;
        record->offsets[i] = m_buffers[i].offset;
        record->is_inline[i] = m_buffers[i].inline_bytes;
        record->inline_bytes[i] = m_buffers[i].bytes;
        CommandBufferAccess::keep(cb, m_buffers[i].buffer);
    }
    for (size_t i = 0; i < m_textures.size(); ++i) {
        record->textures[i] = m_textures[i];
        CommandBufferAccess::keep(cb, m_textures[i]);
    }
    for (size_t i = 0; i < m_samplers.size(); ++i) {
        record->samplers[i] = m_samplers[i];
        CommandBufferAccess::keep(cb, m_samplers[i]);
    }
    record->threadgroup_memory = m_threadgroup_memory;
    // The range check above lets these sizes be narrowed to uint32_t without losing bits.
    record->groups = {static_cast<uint32_t>(groups.width), static_cast<uint32_t>(groups.height),
                      static_cast<uint32_t>(groups.depth)};
    record->threads = {static_cast<uint32_t>(threads.width), static_cast<uint32_t>(threads.height),
                       static_cast<uint32_t>(threads.depth)};
    record->grid = {static_cast<uint32_t>(grid.width), static_cast<uint32_t>(grid.height),
                    static_cast<uint32_t>(grid.depth)};
    CommandBufferAccess::record(cb, [record](Execution& execution) { run_dispatch(*record, execution); });
}

}  // namespace MTL
