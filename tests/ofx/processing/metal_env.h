// The Metal stand-in's default device with one queue, and shared-storage frame buffers, for tests and
// benchmarks.
#pragma once

#include <Metal/Metal.hpp>

#include <cstddef>
#include <string>
#include <vector>

class metal_env {
public:
    metal_env();
    ~metal_env();
    metal_env(const metal_env&) = delete;
    metal_env& operator=(const metal_env&) = delete;

    // Empty when the device and the queue exist, else what failed.
    const std::string& failure() const { return m_failure; }
    MTL::Device* device() const { return m_device; }
    MTL::CommandQueue* queue() const { return m_queue; }

    // A shared-storage buffer of `bytes`, filled from data when given; released with the environment.
    MTL::Buffer* buffer(size_t bytes, const void* data = nullptr);
    // Waits for the queue's work, then copies into or out of the buffer.
    void write(MTL::Buffer* buffer, const void* data, size_t bytes);
    void read(MTL::Buffer* buffer, void* data, size_t bytes);
    // Returns when everything committed on the queue so far has completed.
    void finish();

private:
    std::string m_failure;
    MTL::Device* m_device = nullptr;
    MTL::CommandQueue* m_queue = nullptr;
    std::vector<MTL::Buffer*> m_buffers;
};

// The float pointer through which a back-end receives a Metal buffer.
inline float* as_frame(MTL::Buffer* buffer) {
    return reinterpret_cast<float*>(buffer);
}
