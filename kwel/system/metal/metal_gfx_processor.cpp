// The GPU task thread on Metal: its own command queue, batches of up to ten tasks, two command buffers in
// flight, completions in batch order with the command buffer's GPU time.
#include "kwel/system/gfx_processor.h"

#include <Metal/Metal.hpp>

#include <array>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/system/profiler.h"
#include "kwel/system/task_manager.h"

namespace kwel::system {

gfx_processor* gfx_processor::ptr = nullptr;

namespace {

using batch = std::array<gfx_async::task, gfx_processor::max_batch>;

void complete_never_ran(const gfx_async::task& t) {
    if (!t.completion) return;
    gfx_async::context c;
    c.user_data = t.user_data[0];
    t.completion(c);
}

}  // namespace

gfx_processor::gfx_processor() = default;

gfx_processor::~gfx_processor() {
    if (m_thread.joinable()) stop();
}

void gfx_processor::start() {
    m_thread = std::thread([this] { runner(); });
}

void gfx_processor::wake() {
    m_wake.signal();
}

void gfx_processor::stop() {
    m_running = false;
    wake();
    if (m_thread.joinable()) m_thread.join();
    // Every committed command buffer has given its in-flight slot back once both can be taken.
    for (int i = 0; i < max_in_flight; ++i) m_in_flight.wait();
    m_in_flight.signal(max_in_flight);
}

bool gfx_processor::push(const gfx_async::task& task) {
    if (!m_queue.try_enqueue(task)) {
        core::log()->info("gfx_processor::push task list: {}", m_queue.size_approx());
        return false;
    }
    wake();
    return true;
}

bool gfx_processor::push_bulk(const gfx_async::task* tasks, size_t count) {
    if (count == 0) return true;
    if (!m_queue.try_enqueue_bulk(tasks, count)) {
        core::log()->info("gfx_processor::push task list: {}", m_queue.size_approx());
        return false;
    }
    wake();
    return true;
}

void gfx_processor::runner() {
    MTL::Device* device = get_globals()->device;
    MTL::CommandQueue* queue = device ? device->newCommandQueue() : nullptr;
    if (!queue) core::log()->error("gfx_processor: no Metal command queue; tasks will not run");
    batch taken;
    while (m_running) {
        const size_t n = m_queue.try_dequeue_bulk(taken.begin(), max_batch);
        if (n == 0) {
            if (!m_running) break;
            m_wake.wait();
            continue;
        }
        if (!m_running || !queue) {
            for (size_t i = 0; i < n; ++i) complete_never_ran(taken[i]);
            if (!m_running) break;
            continue;
        }
        m_in_flight.wait();
        m_batch_size = static_cast<int32_t>(n);
        auto* pool = NS::AutoreleasePool::alloc()->init();
        MTL::CommandBuffer* cb = queue->commandBuffer();
        gfx_async::context body_context{cb, true, 0, 0.0};
        for (size_t i = 0; i < n; ++i) {
            if (!taken[i].work) continue;
            body_context.user_data = taken[i].user_data[0];
            taken[i].work(body_context);
        }
        auto tasks = std::make_shared<batch>();
        std::move(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(n), tasks->begin());
        cb->addCompletedHandler([this, tasks, n](MTL::CommandBuffer* done) {
            const double start = done->GPUStartTime(), end = done->GPUEndTime();
            log_gpu_task("gfx_processor", start, end, 0xff71cc2e);
            if (task_manager* tm = task_manager::ptr; tm && tm->is_running()) {
                for (size_t i = 0; i < n; ++i) {
                    const gfx_async::task& t = (*tasks)[i];
                    if (!t.completion) continue;
                    t.completion(gfx_async::context{done, true, t.user_data[0], end - start});
                }
            }
            // The slot goes back after the completions, so that stopping waits for them before the
            // runtime's release takes away the services they use.
            m_in_flight.signal();  // from here on nothing touches this processor
        });
        cb->commit();
        pool->drain();
    }
    gfx_async::task left;
    while (m_queue.try_dequeue(left)) complete_never_ran(left);
    if (queue) queue->release();
}

void set_gfx_processor_ptr(void* processor) {
    gfx_processor::ptr = static_cast<gfx_processor*>(processor);
}
void* get_gfx_processor_ptr() {
    return gfx_processor::ptr;
}

}  // namespace kwel::system
