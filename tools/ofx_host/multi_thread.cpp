// Test OFX host: SMP calls spread over std::threads, thread indices, and lock-counted mutexes.
#include "tools/ofx_host/multi_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/ofx_host/live_handles.h"

namespace ofx_host {

namespace {

// Implements the OFX multi-thread suite with real threads and recursive mutexes. multi_thread_run
// starts workers that draw call indices from a shared counter, and the thread-local values below
// let thread_index, is_spawned and the nesting check answer for the calling thread. Mutex handles
// are looked up among the live objects before use, so an unknown one yields a bad-handle status.
std::atomic<unsigned int> g_cpu_override{0};
thread_local unsigned int t_index = 0;
thread_local bool t_spawned = false;
thread_local bool t_running = false;

unsigned int cpu_count() {
    const unsigned int forced = g_cpu_override.load();
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    return forced ? forced : std::max(1u, std::thread::hardware_concurrency());
}

OfxStatus multi_thread_run(OfxThreadFunctionV1 func, unsigned int n_threads, void* arg) {
    if (!func) return kOfxStatFailed;
    // A call made from inside func lands on a worker, where t_spawned is set, and is refused.
    if (t_spawned || t_running) return kOfxStatErrExists;
    if (n_threads == 0) return kOfxStatOK;
    t_running = true;
    std::atomic<unsigned int> next{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        t_spawned = true;
        // Each index is handed out once, whichever worker is free. With 10 calls on 4 processors,
        // 4 threads share indices 0 to 9, and func still sees 10 as the total.
        for (unsigned int i = next++; i < n_threads; i = next++) {
            t_index = i;
            try {
                func(i, n_threads, arg);
            } catch (...) {
                failed = true;  // an exception must not cross into the host's thread
            }
        }
    };
    std::vector<std::thread> threads;
    const unsigned int workers = std::min(n_threads, cpu_count());
    try {
        for (unsigned int i = 0; i < workers; ++i) threads.emplace_back(worker);
    } catch (...) {
        failed = true;
    }
    // Also needed after a failed start: the workers use this function's locals, and destroying a
    // joinable std::thread ends the process. Those that did start still work through the indices.
    for (std::thread& t : threads) t.join();
    t_running = false;
    return threads.empty() || failed ? kOfxStatFailed : kOfxStatOK;
}

OfxStatus num_cpus(unsigned int* n) {
    if (!n) return kOfxStatFailed;
    *n = cpu_count();
    return kOfxStatOK;
}

OfxStatus thread_index(unsigned int* index) {
    if (!index) return kOfxStatFailed;
    *index = t_spawned ? t_index : 0;
    return kOfxStatOK;
}

int is_spawned() {
    return t_spawned ? 1 : 0;
}

// A mutex with a lock count: the owning thread may lock it again, and creation may start it locked.
class counted_mutex : public registered<counted_mutex> {
public:
    // The creating thread owns the initial count, so a mutex created with 2 needs two unlocks from
    // that thread before others get in.
    explicit counted_mutex(int initial) {
        if (initial > 0) {
            m_owner = std::this_thread::get_id();
            m_count = initial;
        }
    }
    void lock() {
        // m_mutex guards only the fields and is released on return. The lock the plug-in holds is
        // the owner and count left behind.
        std::unique_lock lock(m_mutex);
        m_free.wait(lock, [&] { return m_count == 0 || m_owner == std::this_thread::get_id(); });
        m_owner = std::this_thread::get_id();
        ++m_count;
    }
    bool try_lock() {
        std::lock_guard lock(m_mutex);
        if (m_count > 0 && m_owner != std::this_thread::get_id()) return false;
        m_owner = std::this_thread::get_id();
        ++m_count;
        return true;
    }
    bool unlock() {
        std::lock_guard lock(m_mutex);
        // Only the owner may unlock, and a free mutex cannot be unlocked.
        if (m_count == 0 || m_owner != std::this_thread::get_id()) return false;
        if (--m_count == 0) {
            m_owner = {};
            m_free.notify_one();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_count = 0;
};

counted_mutex* mutex_of(OfxMutexHandle handle) {
    return live_handles::find<counted_mutex>(handle);
}

OfxStatus mutex_create(OfxMutexHandle* handle, int lock_count) {
    if (!handle) return kOfxStatFailed;
    *handle = reinterpret_cast<OfxMutexHandle>(new counted_mutex(lock_count));
    return kOfxStatOK;
}
OfxStatus mutex_destroy(const OfxMutexHandle handle) {
    counted_mutex* m = mutex_of(handle);
    if (!m) return kOfxStatErrBadHandle;
    // The registered base removes the handle from the registry.
    delete m;
    return kOfxStatOK;
}
OfxStatus mutex_lock(const OfxMutexHandle handle) {
    counted_mutex* m = mutex_of(handle);
    if (!m) return kOfxStatErrBadHandle;
    m->lock();
    return kOfxStatOK;
}
OfxStatus mutex_unlock(const OfxMutexHandle handle) {
    counted_mutex* m = mutex_of(handle);
    if (!m) return kOfxStatErrBadHandle;
    return m->unlock() ? kOfxStatOK : kOfxStatFailed;
}
OfxStatus mutex_try_lock(const OfxMutexHandle handle) {
    counted_mutex* m = mutex_of(handle);
    if (!m) return kOfxStatErrBadHandle;
    return m->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

}  // namespace

const OfxMultiThreadSuiteV1 multi_thread::suite = {
    multi_thread_run, num_cpus,   thread_index, is_spawned,     mutex_create,
    mutex_destroy,    mutex_lock, mutex_unlock, mutex_try_lock,
};

// Read anew at each cpu_count call, so a run that has already chosen its number of workers keeps
// it.
void multi_thread::set_cpu_count(unsigned int count) {
    g_cpu_override = count;
}

}  // namespace ofx_host
