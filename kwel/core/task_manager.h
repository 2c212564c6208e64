// The core library's process-wide worker pool: named tasks run once each, in queue order, by whichever
// worker is free; at most 512 tasks wait at a time.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kwel::core {

struct task_context {
    std::function<void()> func;
    std::string name;
};

struct worker_context {
    std::string current_task;  // name of the running task ("<no-name>" for an empty name), empty while idle
};

struct job_status {
    std::string name;
    int32_t worker = 0;
};

constexpr uint32_t k_task_ring_size = 512;

struct task_manager_context {
    bool stop = false;
    std::mutex worker_mutex;  // guards everything below except worker_count
    std::condition_variable worker_cv;
    std::vector<std::thread> threads;
    std::vector<worker_context> workers;
    std::array<task_context, k_task_ring_size> tasks;
    uint32_t write_index = 0;  // tasks ever queued; the next goes to write_index mod 512
    uint32_t read_index = 0;   // tasks ever taken
    std::atomic<uint32_t> worker_count{0};
};

class task_manager {
public:
    // Starts `count` workers; 2147483647 means one per hardware thread.
    static void start(int count);
    // Queues a copy of the task. A full ring (512 waiting) or an empty function refuses it with an error
    // line and returns false; waiting work is never overwritten.
    static bool enqueue(std::string name, std::function<void()> fn);
    // Ends the pool: tasks still waiting are dropped, workers are joined.
    static void stop();
    // True exactly when no task is waiting (a running task does not count).
    static bool busy();
    // Names of the waiting tasks, oldest first, and (name, worker) of every running task.
    static void get_status(std::vector<std::string>& pending, std::vector<job_status>& running);
    // The body of each worker thread.
    static void worker();

    static task_manager_context* m_context;
};

}  // namespace kwel::core
