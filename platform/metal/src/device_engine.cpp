// Device thread, completion thread and compute workers of the Metal stand-in.
#include "device_engine.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "access.hpp"
#include "log.hpp"

namespace mtl_cpu {

// Shared with the threads, so that a device released on one of its own threads can let them finish.
struct DeviceEngine::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::deque<MTL::CommandBuffer*> pending;    // committed, not yet run
    std::deque<MTL::CommandBuffer*> completed;  // run, handlers not yet called
    std::condition_variable completed_wake;

    // Compute workers: one job at a time, handed out in chunks through an atomic index.
    std::mutex job_mutex;
    std::condition_variable job_wake;
    std::condition_variable job_done;
    // Points at the caller's function object, not a copy; null between jobs.
    const std::function<void(size_t)>* job = nullptr;
    size_t job_count = 0;
    size_t job_grain = 1;
    std::atomic<size_t> job_next{0};
    // Workers now inside the job; the thread that called parallel_for is not counted.
    size_t job_active = 0;
    // Changes with each job, so a worker can tell a new one from a job it has already seen.
    uint64_t job_generation = 0;

    std::thread device;
    std::thread completion;
    std::vector<std::thread> workers;

    void work_on_job(const std::function<void(size_t)>& body, size_t count, size_t grain) {
        for (;;) {
            // Claims a chunk for one thread. With count 10 and grain 4 the claims start at 0, 4
            // and 8, the last one cut to 8 and 9; the next claim gets 12 and returns.
            const size_t begin = job_next.fetch_add(grain);
            if (begin >= count) return;
            const size_t end = std::min(count, begin + grain);
            for (size_t i = begin; i < end; ++i) body(i);
        }
    }
};

namespace {

// The cores this process may run on (a CPU affinity mask narrows the machine's count).
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may report 0, so at least one core is assumed.
    return std::max(1u, std::thread::hardware_concurrency());
}

// One thread takes buffers in the order submit queued them, so their executions never overlap,
// whichever queue they came from.
void run_device(std::shared_ptr<DeviceEngine::State> state, DeviceEngine* engine) {
    for (;;) {
        MTL::CommandBuffer* buffer = nullptr;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
            // Ends only when nothing is pending, so buffers submitted before the stop still run.
            if (state->pending.empty()) return;
            buffer = state->pending.front();
            state->pending.pop_front();
        }
        CommandBufferAccess::execute(buffer, *engine);
        {
            std::lock_guard lock(state->mutex);
            // From here the completion thread may release the buffer, so this loop must not touch
            // it again.
            state->completed.push_back(buffer);
        }
        state->completed_wake.notify_one();
    }
}

// Handlers have a thread of their own, so a slow one does not hold up the next buffer's execution.
void run_completion(std::shared_ptr<DeviceEngine::State> state) {
    for (;;) {
        MTL::CommandBuffer* buffer = nullptr;
        {
            std::unique_lock lock(state->mutex);
            state->completed_wake.wait(lock, [&] {
                return !state->completed.empty() || (state->stopping && state->pending.empty());
            });
            if (state->completed.empty()) return;
            buffer = state->completed.front();
            state->completed.pop_front();
        }
        CommandBufferAccess::complete(buffer);
    }
}

void run_worker(std::shared_ptr<DeviceEngine::State> state) {
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(size_t)>* job = nullptr;
        size_t count = 0, grain = 1;
        {
            std::unique_lock lock(state->job_mutex);
            state->job_wake.wait(lock, [&] { return state->stopping || state->job_generation != seen; });
            if (state->stopping) return;
            seen = state->job_generation;
            // Woken too late: parallel_for has already closed this job.
            if (!state->job) continue;
            job = state->job;
            count = state->job_count;
            grain = state->job_grain;
            // Counted under the same lock that read the job, so parallel_for cannot see 0 and
            // return while this worker is about to use the function.
            ++state->job_active;
        }
        state->work_on_job(*job, count, grain);
        {
            std::lock_guard lock(state->job_mutex);
            --state->job_active;
        }
        state->job_done.notify_all();
    }
}

}  // namespace

DeviceEngine::DeviceEngine() : m_state(std::make_shared<State>()) {
    m_state->device = std::thread(run_device, m_state, this);
    m_state->completion = std::thread(run_completion, m_state);
    const unsigned cores = usable_cores();
    // Starts at 1 because the thread calling parallel_for works too: 8 usable cores give 7
    // workers, and threads() reports 8.
    for (unsigned i = 1; i < cores; ++i) m_state->workers.emplace_back(run_worker, m_state);
}

DeviceEngine::~DeviceEngine() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    { std::lock_guard lock(m_state->job_mutex); }
    m_state->wake.notify_all();
    m_state->completed_wake.notify_all();
    m_state->job_wake.notify_all();
    const auto self = std::this_thread::get_id();
    auto finish = [&](std::thread& t) {
        if (!t.joinable()) return;
        if (t.get_id() == self) {
            t.detach();  // released from its own thread: it ends by itself, the state stays alive
        } else {
            t.join();
        }
    };
    finish(m_state->device);
    finish(m_state->completion);
    for (auto& worker : m_state->workers) finish(worker);
}

void DeviceEngine::submit(MTL::CommandBuffer* buffer) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending.push_back(buffer);
    }
    m_state->wake.notify_one();
}

// Runs body for each index below count and returns when all are done, with the calling thread
// taking chunks as well. The job fields serve one call at a time, so calls must not overlap or
// nest.
void DeviceEngine::parallel_for(size_t count, const std::function<void(size_t)>& body, size_t grain) {
    if (count == 0) return;
    State& s = *m_state;
    {
        std::lock_guard lock(s.job_mutex);
        s.job = &body;
        s.job_count = count;
        s.job_grain = std::max<size_t>(1, grain);
        s.job_next = 0;
        ++s.job_generation;
    }
    s.job_wake.notify_all();
    s.work_on_job(body, count, s.job_grain);
    std::unique_lock lock(s.job_mutex);
    s.job = nullptr;  // workers that have not started yet skip this job
    // Waiting for the workers protects body, which belongs to the caller, and job_next, which the
    // next job resets.
    s.job_done.wait(lock, [&] { return s.job_active == 0; });
}

unsigned DeviceEngine::threads() const {
    return static_cast<unsigned>(m_state->workers.size()) + 1;
}

std::thread::id DeviceEngine::device_thread() const {
    return m_state->device.get_id();
}
std::thread::id DeviceEngine::completion_thread() const {
    return m_state->completion.get_id();
}

}  // namespace mtl_cpu
