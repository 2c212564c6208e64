// Timed task scheduler: one thread hands callables to the worker pool at their wall-clock due time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kwel::system {

using scheduler_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

struct function_timer {
    std::function<void()> func;
    scheduler_time due;
};

// Heap order: the earliest due on top.
struct function_timer_less {
    bool operator()(const function_timer& a, const function_timer& b) const { return a.due > b.due; }
};

struct scheduler_context {
    std::vector<function_timer> timers;
    std::unique_ptr<std::thread> thread;
    bool running = false;
    bool wake = false;
    std::mutex wait_mutex;
    std::mutex heap_mutex;
    std::condition_variable cv;
};

class task_scheduler {
public:
    static task_scheduler* ptr;

    ~task_scheduler();

    void start();
    // Ignored before start, after stop and for an empty callable.
    void schedule_at(scheduler_time due, std::function<void()> func);
    // Joins the thread and drops every pending entry without running it.
    void stop();

private:
    static void worker(scheduler_context* ctx, const std::atomic<bool>* stopped);

    std::unique_ptr<scheduler_context> m_context;
    std::atomic<bool> m_stopped{false};
};

}  // namespace kwel::system
