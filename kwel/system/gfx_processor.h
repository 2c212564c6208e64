// The GPU task thread: batches of up to ten tasks per command buffer of its own queue, two in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "kwel/system/gfx_async.h"
#include "kwel/system/globals.h"

namespace kwel::system {

class gfx_processor {
public:
    static gfx_processor* ptr;

    static constexpr size_t max_batch = 10;
    static constexpr int max_in_flight = 2;

    gfx_processor();
    ~gfx_processor();
    gfx_processor(const gfx_processor&) = delete;
    gfx_processor& operator=(const gfx_processor&) = delete;

    void start();
    // Ends the thread (queued tasks get their never-ran completion) and waits for the command buffers in
    // flight.
    void stop();

    bool push(const gfx_async::task& task);
    bool push_bulk(const gfx_async::task* tasks, size_t count);

    bool running() const { return m_running.load(); }
    size_t size_approx() const { return m_queue.size_approx(); }
    int32_t batch_size() const { return m_batch_size.load(); }

private:
    void runner();
    void wake();

    std::atomic<int32_t> m_batch_size{0};
    std::atomic<bool> m_running{true};
    std::thread m_thread;
    moodycamel::LightweightSemaphore m_in_flight{max_in_flight, 10000};
    // Counts pushes and the stop request, so that no wake-up between the runner's check and its wait is lost.
    moodycamel::LightweightSemaphore m_wake;
    moodycamel::ConcurrentQueue<gfx_async::task> m_queue{100, 8, 8};
};

void set_gfx_processor_ptr(void* processor);
void* get_gfx_processor_ptr();

// The deferred start's asynchronous GPU machinery (here the GPU task thread) and its release; release is
// safe when nothing was started.
void init_async_resources(const system_desc& desc);
void release_async_resources();

}  // namespace kwel::system
