// The Metal stand-in's default device with one queue, and shared-storage frame buffers, for tests and
// benchmarks.
#include "metal_env.h"

#include "tools/ofx_host/gpu_devices.h"

#include <cstring>

// Takes over the references to the device and queue, which the destructor releases. Either may be
// null after a failure, so check failure() before using buffers.
metal_env::metal_env() {
    auto opened = ofx_host::open_metal_device();
    m_device = opened.device;
    m_queue = opened.queue;
    m_failure = opened.failure;
}

metal_env::~metal_env() {
    // Queued work may still use the buffers, so it has to complete before they are released.
    if (m_queue) finish();
    for (MTL::Buffer* buffer : m_buffers) buffer->release();
    if (m_queue) m_queue->release();
    if (m_device) m_device->release();
}

MTL::Buffer* metal_env::buffer(size_t bytes, const void* data) {
    MTL::Buffer* buffer = data ? m_device->newBuffer(data, bytes, MTL::ResourceStorageModeShared)
                               : m_device->newBuffer(bytes, MTL::ResourceStorageModeShared);
    // A refused allocation is returned as null and not recorded, because the destructor calls
    // release() on each entry.
    if (buffer) m_buffers.push_back(buffer);
    return buffer;
}

void metal_env::write(MTL::Buffer* buffer, const void* data, size_t bytes) {
    finish();
    std::memcpy(buffer->contents(), data, bytes);
}

void metal_env::read(MTL::Buffer* buffer, void* data, size_t bytes) {
    finish();
    std::memcpy(data, buffer->contents(), bytes);
}

void metal_env::finish() {
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    // An empty command buffer serves as a marker: a queue runs its buffers in commit order, so
    // once this one completes the earlier ones have too. It is autoreleased, hence the local pool.
    MTL::CommandBuffer* commands = m_queue->commandBuffer();
    commands->commit();
    commands->waitUntilCompleted();
    pool->drain();
}
