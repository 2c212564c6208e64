// The core worker pool: one mutex over the ring, its indices and the workers' current task names.
#include "kwel/core/task_manager.h"

#include <climits>
#include <exception>

#include "kwel/core/logger.h"
#include "kwel/core/thread_name.h"

namespace kwel::core {

// Null while no pool exists. enqueue, busy and get_status test it before taking the mutex, which
// lives inside the object, so start and stop must not run alongside them.
task_manager_context* task_manager::m_context = nullptr;

void task_manager::start(int count) {
    if (m_context) {
        log()->error("task_manager::start: already started");
        return;
    }
    m_context = new task_manager_context();
    // hardware_concurrency may return 0 when it cannot tell; the next line turns that, like a zero
    // or negative count, into one worker.
    if (count == INT_MAX) count = static_cast<int>(std::thread::hardware_concurrency());
    if (count < 1) count = 1;
    // Sized before the first thread starts, because workers index this vector without checking its
    // length.
    m_context->workers.resize(static_cast<std::size_t>(count));
    m_context->threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) m_context->threads.emplace_back(&task_manager::worker);
}

void task_manager::worker() {
    utils::set_thread_name("task_manager::worker");
    task_manager_context& ctx = *m_context;
    const uint32_t index = ctx.worker_count.fetch_add(1);
    for (;;) {
        task_context task;
        {
            std::unique_lock lock(ctx.worker_mutex);
            // The predicate is tested under the lock, so a notification sent before this wait is
            // not lost and a spurious wake-up goes back to sleep.
            ctx.worker_cv.wait(lock, [&] { return ctx.stop || ctx.read_index != ctx.write_index; });
            if (ctx.stop) return;
            // Moved out so that the task runs without the mutex, which lets a task call enqueue
            // itself.
            task = std::move(ctx.tasks[ctx.read_index % k_task_ring_size]);
            ++ctx.read_index;
            ctx.workers[index].current_task = task.name.empty() ? "<no-name>" : task.name;
        }
        // An exception that left the thread function would end the process.
        try {
            task.func();
        } catch (const std::exception& e) {
            log()->error("task_manager::worker: task \"{}\" raised: {}", task.name, e.what());
        } catch (...) {
            log()->error("task_manager::worker: task \"{}\" raised an unknown exception", task.name);
        }
        std::lock_guard lock(ctx.worker_mutex);
        ctx.workers[index].current_task.clear();
    }
}

bool task_manager::enqueue(std::string name, std::function<void()> fn) {
    if (!m_context) {
        log()->error("task_manager::enqueue: pool not started, task \"{}\" refused", name);
        return false;
    }
    if (!fn) {
        log()->error("task_manager::enqueue: empty function, task \"{}\" refused", name);
        return false;
    }
    {
        std::lock_guard lock(m_context->worker_mutex);
        // Unsigned subtraction stays right when the counters wrap, and 512 divides 2^32, so slots
        // stay consecutive too. With write 515 and read 3, 512 tasks wait and this one is refused;
        // after one is taken it goes to slot 515 mod 512 = 3.
        if (m_context->write_index - m_context->read_index >= k_task_ring_size) {
            log()->error("task_manager::enqueue: {} tasks waiting, task \"{}\" refused", k_task_ring_size,
                         name);
            return false;
        }
        task_context& slot = m_context->tasks[m_context->write_index % k_task_ring_size];
        slot.func = std::move(fn);
        slot.name = std::move(name);
        ++m_context->write_index;
    }
    m_context->worker_cv.notify_one();
    return true;
}

void task_manager::stop() {
    if (!m_context) return;
    {
        std::lock_guard lock(m_context->worker_mutex);
        m_context->stop = true;
    }
    m_context->worker_cv.notify_all();
    // A worker finishes its current task before it sees the flag. A task must not call stop, as
    // its thread would join itself.
    for (auto& thread : m_context->threads) thread.join();
    delete m_context;
    m_context = nullptr;
}

bool task_manager::busy() {
    if (!m_context) return true;
    std::lock_guard lock(m_context->worker_mutex);
    return m_context->read_index == m_context->write_index;
}

void task_manager::get_status(std::vector<std::string>& pending, std::vector<job_status>& running) {
    pending.clear();
    running.clear();
    if (!m_context) return;
    std::lock_guard lock(m_context->worker_mutex);
    // Compared with != because a wrapped write_index can be below read_index.
    for (uint32_t i = m_context->read_index; i != m_context->write_index; ++i)
        pending.push_back(m_context->tasks[i % k_task_ring_size].name);
    for (std::size_t w = 0; w < m_context->workers.size(); ++w)
        if (!m_context->workers[w].current_task.empty())
            running.push_back({m_context->workers[w].current_task, static_cast<int32_t>(w)});
}

}  // namespace kwel::core
