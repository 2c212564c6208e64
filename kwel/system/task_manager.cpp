// The runtime's worker pool: named background tasks on worker threads and the main-thread queues.
#include "kwel/system/task_manager.h"

#include "kwel/core/logger.h"
#include "kwel/system/globals.h"
#include "kwel/system/thread_name.h"

namespace kwel::system {

// Runs named tasks either on a pool of worker threads or on the main thread, which drains two
// queues of its own. Workers share one ring guarded by worker_mutex and sleep on worker_cv; the
// main-thread rings are guarded by main_mutex and are moved into a batch before they run. All of
// this lives in m_context, which start creates and stop destroys. m_stopped is never cleared, so
// an object serves for one start and one stop.
task_manager* task_manager::ptr = nullptr;

namespace {
constexpr const char* k_no_name = "<no-name>";

bool refuse_full(const char* queue_name, const std::string& name) {
    kwel::core::log()->error("task_manager::{}: queue full ({} tasks waiting), task '{}' not queued",
                             queue_name, task_ring_capacity, name);
    return false;
}
}  // namespace

task_manager::~task_manager() {
    stop();
}

void task_manager::start(int32_t worker_count) {
    m_context = std::make_unique<task_manager_context>();
    // The marker value must be replaced before the vectors are sized from it. A count of 0 is
    // allowed and leaves only the main-thread queues being served.
    if (worker_count == hardware_threads)
        worker_count = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (worker_count < 0) worker_count = 0;
    // Sized in full before the first thread starts: each worker keeps a reference into this
    // vector, which a later resize would invalidate.
    m_context->workers.resize(static_cast<std::size_t>(worker_count));
    m_context->threads.reserve(static_cast<std::size_t>(worker_count));
    for (int32_t i = 0; i < worker_count; ++i)
        m_context->threads.emplace_back(&task_manager::worker, m_context.get());
    m_context->main_batch.reserve(task_ring_capacity);
    m_context->pre_frame_batch.reserve(task_ring_capacity);
}

void task_manager::worker(task_manager_context* ctx) {
    set_thread_name("task_manager::worker");
    // Slots are claimed in the order the threads get here, which need not be the order they were
    // created in.
    const auto index = static_cast<std::size_t>(ctx->worker_count.fetch_add(1));
    worker_context& self = ctx->workers[index];
    for (;;) {
        task_context task;
        {
            std::unique_lock lock(ctx->worker_mutex);
            for (;;) {
                // Stop is tested before the ring, so tasks still waiting at shutdown are dropped
                // and not run.
                if (ctx->stop) return;
                if (ctx->tasks.pop(task)) break;
                ctx->worker_cv.wait(lock);
            }
            // Written under the mutex so that get_status reads it safely.
            self.current_task = task.name.empty() ? k_no_name : task.name;
        }
        // Runs without the mutex, so a task may enqueue further tasks. It must not let an
        // exception escape: nothing here catches it, and the process would end through
        // std::terminate.
        task.func();
        // Destroys the callable and its captures outside the lock, before the worker is reported
        // as idle.
        task = {};
        std::lock_guard lock(ctx->worker_mutex);
        self.current_task.clear();
    }
}

// Copies the task into the ring and wakes one worker. True means queued, not run: a stop in
// between discards it.
bool task_manager::enqueue(const std::string& name, const std::function<void()>& func) {
    if (!is_running()) return false;
    if (!func) {
        kwel::core::log()->error("task_manager::enqueue: empty task '{}' refused", name);
        return false;
    }
    {
        std::lock_guard lock(m_context->worker_mutex);
        if (!m_context->tasks.push({func, name})) return refuse_full("enqueue", name);
    }
    m_context->worker_cv.notify_one();
    return true;
}

bool task_manager::enqueue_main(task_ring& ring, const char* queue_name, const std::string& name,
                                const std::function<void()>& func) {
    if (!func) {
        kwel::core::log()->error("task_manager::{}: empty task '{}' refused", queue_name, name);
        return false;
    }
    std::lock_guard lock(m_context->main_mutex);
    if (!ring.push({func, name})) return refuse_full(queue_name, name);
    return true;
}

bool task_manager::enqueue_main_thread(const std::string& name, const std::function<void()>& func) {
    // Tested before m_context because stop also leaves the context null; a call after stop is
    // refused silently, and only one before start logs the warning.
    if (m_stopped) return false;
    if (!m_context) {
        kwel::core::log()->warn("task_manager::enqueue_main_thread m_context is empty");
        return false;
    }
    if (m_context->stop) return false;
    return enqueue_main(m_context->main_tasks, "enqueue_main_thread", name, func);
}

bool task_manager::enqueue_main_thread_pre_frame(const std::string& name, const std::function<void()>& func) {
    if (m_stopped) return false;
    if (!m_context) {
        kwel::core::log()->warn("task_manager::enqueue_main_thread_pre_frame m_context is empty");
        return false;
    }
    if (m_context->stop) return false;
    return enqueue_main(m_context->pre_frame_tasks, "enqueue_main_thread_pre_frame", name, func);
}

bool task_manager::enqueue_main_thread(const std::string& name, bool run_now_if_main,
                                       const std::function<void()>& func) {
    if (!is_running()) return false;
    // An empty callable fails this test even on the main thread and is refused with a log entry by
    // enqueue_main.
    if (run_now_if_main && func && is_main_thread()) {
        func();
        return true;
    }
    return enqueue_main(m_context->main_tasks, "enqueue_main_thread", name, func);
}

// Moves everything waiting into the batch under the lock, then runs it unlocked, so tasks can
// queue more work without a deadlock. What they add waits for the next drain.
void task_manager::drain(task_ring& ring, std::vector<task_context>& batch) {
    if (m_stopped || !m_context) return;
    // Tasks left by a drain that a throwing task ended run first, keeping their order.
    if (ring.empty() && batch.empty()) return;
    {
        std::lock_guard lock(m_context->main_mutex);
        for (task_context task; ring.pop(task);) batch.push_back(std::move(task));
    }
    std::size_t done = 0;
    // Removes the tasks already run even when one throws. If the third of five throws, done is 3,
    // the first three are erased and the last two open the next drain.
    struct forget_run_tasks {
        std::vector<task_context>& batch;
        std::size_t& done;
        ~forget_run_tasks() { batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(done)); }
    } guard{batch, done};
    // Index loop: the batch is not touched by the tasks (new tasks go to the ring).
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Counted before the call, so that a task that throws is not run a second time.
        ++done;
        batch[i].func();
    }
}

void task_manager::process_main_thread_queue() {
    if (m_context) drain(m_context->main_tasks, m_context->main_batch);
}

void task_manager::process_main_thread_queue_pre_frame() {
    if (m_context) drain(m_context->pre_frame_tasks, m_context->pre_frame_batch);
}

void task_manager::stop() {
    m_stopped = true;
    if (!m_context) return;
    {
        std::lock_guard lock(m_context->worker_mutex);
        // Set under the mutex: otherwise a worker that has just tested stop and is about to wait
        // could miss the notification and never be joined.
        m_context->stop = true;
    }
    m_context->worker_cv.notify_all();
    // A task already running is finished first, so stop lasts as long as the longest of them.
    for (auto& thread : m_context->threads) thread.join();
    m_context->threads.clear();
    {
        std::lock_guard lock(m_context->worker_mutex);
        m_context->tasks.reset();
    }
    {
        std::lock_guard lock(m_context->main_mutex);
        m_context->main_tasks.reset();
        m_context->pre_frame_tasks.reset();
        m_context->main_batch.clear();
        m_context->pre_frame_batch.clear();
    }
    m_context.reset();
}

bool task_manager::busy() const {
    return !m_context || m_context->tasks.empty();
}

// Replaces the contents of both vectors. One lock covers both lists, so a task being picked up
// appears in exactly one of them.
void task_manager::get_status(std::vector<std::string>& waiting, std::vector<task_status>& running) const {
    waiting.clear();
    running.clear();
    if (!m_context) return;
    std::lock_guard lock(m_context->worker_mutex);
    m_context->tasks.for_each_waiting([&](const task_context& task) { waiting.push_back(task.name); });
    for (std::size_t k = 0; k < m_context->workers.size(); ++k) {
        const auto& name = m_context->workers[k].current_task;
        if (!name.empty()) running.push_back({name, static_cast<int32_t>(k)});
    }
}

}  // namespace kwel::system
