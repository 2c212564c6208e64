// What a registered C++ kernel sees of one dispatch: bound buffers, textures, samplers, threadgroup memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <Metal/MTLPixelFormat.hpp>
#include <Metal/MTLSampler.hpp>

#include "pixel_formats.hpp"

namespace mtl_cpu {

struct uint3 {
    uint32_t x = 0, y = 0, z = 0;
};

// A bound buffer's GPU bytes from its bound offset to its end (setBytes data for inline bytes).
struct BufferView {
    std::byte* data = nullptr;
    size_t length = 0;
    template <class T>
    std::span<T> as() const {
        return {reinterpret_cast<T*>(data), length / sizeof(T)};
    }
};

// A bound texture's GPU levels; texel access outside the level reads zeros and drops writes.
struct TextureView {
    struct Level {
        std::byte* data = nullptr;
        uint32_t width = 0, height = 0, depth = 0;
        size_t row_pitch = 0, image_pitch = 0;
    };
    MTL::PixelFormat format = MTL::PixelFormatInvalid;
    uint32_t bytes_per_pixel = 0;
    std::vector<Level> levels;

    bool valid() const { return !levels.empty(); }
    std::byte* texel(uint32_t x, uint32_t y, uint32_t z = 0, uint32_t level = 0) const;
    float4 read(uint32_t x, uint32_t y, uint32_t z = 0, uint32_t level = 0) const;
    void write(const float4& value, uint32_t x, uint32_t y, uint32_t z = 0, uint32_t level = 0) const;
};

struct KernelArguments {
    std::array<BufferView, 31> buffers{};
    std::array<TextureView, 128> textures{};
    std::array<const SamplerDescription*, 16> samplers{};
};

struct ThreadContext {
    uint3 thread_position_in_grid;
    uint3 thread_position_in_threadgroup;
    uint3 threadgroup_position_in_grid;
    uint3 threads_per_threadgroup;
    uint3 threadgroups_per_grid;
    uint32_t thread_index_in_threadgroup = 0;
    const KernelArguments* arguments = nullptr;
};

// One threadgroup: the kernel runs its threads itself (for_each_thread), so code between two loops over
// the threads acts as a threadgroup barrier over the shared threadgroup memory.
struct ThreadgroupContext {
    uint3 threadgroup_position_in_grid;
    uint3 threads_per_threadgroup;
    uint3 threadgroups_per_grid;
    uint3 threads_per_grid;  // threads outside it are not run (dispatchThreads)
    const KernelArguments* arguments = nullptr;
    std::array<std::span<std::byte>, 31> threadgroup_memory{};

    template <class F>
    void for_each_thread(F&& f) const {
        ThreadContext t;
        t.threadgroup_position_in_grid = threadgroup_position_in_grid;
        t.threads_per_threadgroup = threads_per_threadgroup;
        t.threadgroups_per_grid = threadgroups_per_grid;
        t.arguments = arguments;
        for (uint32_t z = 0; z < threads_per_threadgroup.z; ++z) {
            for (uint32_t y = 0; y < threads_per_threadgroup.y; ++y) {
                for (uint32_t x = 0; x < threads_per_threadgroup.x; ++x) {
                    t.thread_position_in_threadgroup = {x, y, z};
                    t.thread_position_in_grid = {threadgroup_position_in_grid.x * threads_per_threadgroup.x + x,
                                                 threadgroup_position_in_grid.y * threads_per_threadgroup.y + y,
                                                 threadgroup_position_in_grid.z * threads_per_threadgroup.z + z};
                    t.thread_index_in_threadgroup =
                        (z * threads_per_threadgroup.y + y) * threads_per_threadgroup.x + x;
                    if (t.thread_position_in_grid.x >= threads_per_grid.x ||
                        t.thread_position_in_grid.y >= threads_per_grid.y ||
                        t.thread_position_in_grid.z >= threads_per_grid.z) {
                        continue;
                    }
                    f(static_cast<const ThreadContext&>(t));
                }
            }
        }
    }
};

using KernelBody = std::function<void(const ThreadgroupContext&)>;

// A kernel written per thread, for kernels that share no threadgroup memory.
inline KernelBody per_thread_kernel(std::function<void(const ThreadContext&)> body) {
    return [body = std::move(body)](const ThreadgroupContext& group) { group.for_each_thread(body); };
}

}  // namespace mtl_cpu
