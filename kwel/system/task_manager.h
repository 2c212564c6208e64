// The runtime's worker pool and the two main-thread queues (pre-frame and main) drained once per frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kwel/system/ring_buffer.h"

namespace kwel::system {

struct task_context {
    std::function<void()> func;
    std::string name;  // for status reports; may be empty
};

struct worker_context {
    std::string current_task;  // empty while the worker waits
};

struct task_status {
    std::string name;
    int32_t worker = 0;
};

constexpr std::uint32_t task_ring_capacity = 512;
using task_ring = ring_buffer<task_context, task_ring_capacity>;

struct task_manager_context {
    std::atomic<bool> stop{false};  // written under worker_mutex, read anywhere
    std::mutex worker_mutex;
    std::mutex main_mutex;
    std::condition_variable worker_cv;
    std::vector<std::thread> threads;
    std::vector<worker_context> workers;
    task_ring tasks;
    task_ring main_tasks;
    task_ring pre_frame_tasks;
    std::vector<task_context> main_batch;
    std::vector<task_context> pre_frame_batch;
    std::atomic<int32_t> worker_count{0};
};

class task_manager {
public:
    static task_manager* ptr;

    // The worker count that means one worker per hardware thread.
    static constexpr int32_t hardware_threads = 2147483647;

    ~task_manager();

    void start(int32_t worker_count);
    void stop();

    // Every enqueue returns false when the task was not queued: after stop, before start (main-thread
    // queues log a warning), an empty callable, or a full ring (error log; a waiting task is never
    // overwritten).
    bool enqueue(const std::string& name, const std::function<void()>& func);
    bool enqueue_main_thread(const std::string& name, const std::function<void()>& func);
    bool enqueue_main_thread_pre_frame(const std::string& name, const std::function<void()>& func);
    // Runs func at once when run_now_if_main is set and the caller is the main thread; else queues it.
    bool enqueue_main_thread(const std::string& name, bool run_now_if_main,
                             const std::function<void()>& func);

    // Run everything waiting in the queue, in queue order, on the calling (main) thread.
    void process_main_thread_queue();
    void process_main_thread_queue_pre_frame();

    // True when no task waits for the workers (running tasks are not counted).
    bool busy() const;
    void get_status(std::vector<std::string>& waiting, std::vector<task_status>& running) const;

    // Accepting tasks: started and not stopping.
    bool is_running() const { return !m_stopped && m_context && !m_context->stop; }

private:
    static void worker(task_manager_context* ctx);
    bool enqueue_main(task_ring& ring, const char* queue_name, const std::string& name,
                      const std::function<void()>& func);
    void drain(task_ring& ring, std::vector<task_context>& batch);

    std::unique_ptr<task_manager_context> m_context;
    std::atomic<bool> m_stopped{false};
};

}  // namespace kwel::system
