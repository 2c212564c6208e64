// Test OFX host: frames in stand-in Metal buffers, rendered on the host's Metal command queue.
#include <Foundation/Foundation.hpp>
#include <Metal/Metal.hpp>

#include <cstring>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "tools/ofx_host/gpu_image_providers.h"

namespace ofx_host {

metal_image_provider::metal_image_provider() {
    auto opened = open_metal_device();
    m_device = opened.device;
    m_queue = opened.queue;
    m_failure = opened.failure;
}

metal_image_provider::~metal_image_provider() {
    if (m_queue) m_queue->release();
    if (m_device) m_device->release();
}

void metal_image_provider::fill_render_args(property_set& in_args) {
    in_args.set_int(kOfxImageEffectPropOpenCLEnabled, 0);
    in_args.set_int(kOfxImageEffectPropCudaEnabled, 0);
    in_args.set_int(kOfxImageEffectPropMetalEnabled, 1);
    in_args.set_pointer(kOfxImageEffectPropMetalCommandQueue, m_queue);
}

void* metal_image_provider::attach(host_frame& frame) {
    if (!m_device || frame.pixels.empty()) return nullptr;
    return m_device->newBuffer(frame.pixels.data(), frame.pixels.size(), MTL::ResourceStorageModeShared);
}

void metal_image_provider::detach(host_frame& frame, void* data) {
    if (!data) return;
    auto* buffer = static_cast<MTL::Buffer*>(data);
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    // An empty command buffer completes after everything committed on the queue before it.
    MTL::CommandBuffer* fence = m_queue->commandBuffer();
    fence->commit();
    fence->waitUntilCompleted();
    std::memcpy(frame.pixels.data(), buffer->contents(), frame.pixels.size());
    buffer->release();
    pool->drain();
}

}  // namespace ofx_host
