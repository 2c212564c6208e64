// Timed task scheduler: a heap of due times and one thread that sleeps until the earliest of them.
#include "kwel/system/task_scheduler.h"

#include <algorithm>

#include "kwel/system/task_manager.h"

namespace kwel::system {

// Keeps timed callables in a heap and hands each to the worker pool once the system clock reaches
// its due time. schedule_at pushes an entry and sets wake; the single thread moves due entries to
// task_manager and then sleeps until the next one. heap_mutex guards the timers, wait_mutex the
// wake and running flags. The thread takes wait_mutex while it holds heap_mutex, so no other path
// may nest them the other way round.
task_scheduler* task_scheduler::ptr = nullptr;

namespace {
constexpr std::chrono::nanoseconds k_idle_wait = std::chrono::milliseconds(100);
// A due task that the full worker queue refused is offered again after this pause.
constexpr std::chrono::nanoseconds k_retry_wait = std::chrono::milliseconds(1);

bool workers_available() {
    task_manager* workers = task_manager::ptr;
    return workers && workers->is_running();
}
}  // namespace

task_scheduler::~task_scheduler() {
    stop();
}

void task_scheduler::start() {
    m_context = std::make_unique<scheduler_context>();
    m_context->running = true;
    m_context->thread = std::make_unique<std::thread>(&task_scheduler::worker, m_context.get(), &m_stopped);
}

void task_scheduler::schedule_at(scheduler_time due, std::function<void()> func) {
    if (m_stopped || !m_context || !func) return;
    {
        // The two mutexes are taken one after the other here and never together, which keeps clear
        // of the thread's lock order.
        std::lock_guard lock(m_context->wait_mutex);
        if (!m_context->running) return;
    }
    {
        std::lock_guard lock(m_context->heap_mutex);
        m_context->timers.push_back({std::move(func), due});
        std::push_heap(m_context->timers.begin(), m_context->timers.end(), function_timer_less{});
    }
    {
        std::lock_guard lock(m_context->wait_mutex);
        // If the thread has scanned the heap but is not waiting yet, the notification alone would
        // be lost; the flag makes its wait return at once, and the new entry is seen.
        m_context->wake = true;
    }
    m_context->cv.notify_one();
}

void task_scheduler::worker(scheduler_context* ctx, const std::atomic<bool>* stopped) {
    for (;;) {
        const auto now =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        std::chrono::nanoseconds sleep = k_idle_wait;
        {
            std::lock_guard lock(ctx->heap_mutex);
            while (!ctx->timers.empty()) {
                const function_timer& top = ctx->timers.front();
                if (top.due > now) {
                    // The front is the earliest entry, so nothing behind it can be due. If it is
                    // 40 ms away, the thread sleeps 40 ms unless woken.
                    sleep = top.due - now;
                    break;
                }
                {
                    std::lock_guard wait_lock(ctx->wait_mutex);
                    if (!ctx->running || *stopped) return;
                }
                if (!workers_available()) return;
                // A full worker queue keeps the entry for the next pass instead of losing it.
                if (!task_manager::ptr->enqueue("", top.func)) {
                    sleep = k_retry_wait;
                    break;
                }
                std::pop_heap(ctx->timers.begin(), ctx->timers.end(), function_timer_less{});
                ctx->timers.pop_back();
            }
        }
        std::unique_lock lock(ctx->wait_mutex);
        const auto deadline = std::chrono::steady_clock::now() + sleep;
        ctx->cv.wait_until(lock, deadline, [ctx] { return ctx->wake || !ctx->running; });
        if (!ctx->running) return;
        // Cleared under wait_mutex before the heap is scanned again, so an entry added later sets
        // it anew.
        ctx->wake = false;
    }
}

void task_scheduler::stop() {
    m_stopped = true;
    if (!m_context) return;
    {
        std::lock_guard lock(m_context->wait_mutex);
        // Changed under wait_mutex so that the thread cannot test it and then sleep through the
        // notification.
        m_context->running = false;
    }
    m_context->cv.notify_one();
    // Once joined, the thread no longer touches the context, which can then be destroyed.
    if (m_context->thread && m_context->thread->joinable()) m_context->thread->join();
    m_context->thread.reset();
    {
        std::lock_guard lock(m_context->heap_mutex);
        m_context->timers.clear();
    }
    m_context.reset();
}

}  // namespace kwel::system
