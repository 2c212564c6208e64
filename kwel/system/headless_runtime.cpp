// A runtime started without a window: init and release around the default device and one queue.
#include "kwel/system/headless_runtime.h"

#include <Metal/Metal.hpp>

#include <thread>

#include "kwel/core/logger.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"

namespace kwel::system {

// Creates the default device and one queue, hands both to init through desc, and lets m_started
// decide whether the destructor has services to release. After a successful start, frame_until
// repeats end_frame while it waits for a condition, and encode_frame lends the render system a
// command buffer for the length of one callback.
headless_runtime::headless_runtime(system_desc desc, bool deferred) {
    m_device = MTL::CreateSystemDefaultDevice();
    if (!m_device) {
        kwel::core::log()->error("headless_runtime: no Metal device");
        return;
    }
    m_queue = m_device->newCommandQueue();
    desc.metal_device = m_device;
    desc.command_queue = m_queue;
    desc.main_thread = pthread_self();
    m_started = init(desc);
    if (m_started && deferred) init_deferred();
}

headless_runtime::~headless_runtime() {
    // Services go before the queue and device they were given. A failed init leaves m_started
    // false, so a runtime started elsewhere is not released here.
    if (m_started) release();
    if (m_queue) m_queue->release();
    if (m_device) m_device->release();
}

void headless_runtime::end_frame() {
    task_manager::ptr->process_main_thread_queue();
    ++render_system::ptr->frame;
    resource_system::ptr->process_delete_queue(render_system::ptr->frame);
    texture_pool::ptr->release_unused(250, 8);
}

bool headless_runtime::frame_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Tested after done(), so even a zero timeout checks the condition once.
        if (std::chrono::steady_clock::now() > until) return false;
        end_frame();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void headless_runtime::encode_frame(const std::function<void()>& encode) {
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    render_system& render = *render_system::ptr;
    render.command_buffer = m_queue->commandBuffer();
    encode();
    render.command_buffer->commit();
    render.command_buffer->waitUntilCompleted();
    // Cleared before the pool drains, so the render system keeps no pointer to a finished buffer.
    render.command_buffer = nullptr;
    pool->drain();
}

}  // namespace kwel::system
