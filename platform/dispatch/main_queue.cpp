// The main dispatch queue: a mutex-guarded list swapped out whole on each drain.
#include "main_queue.h"

#include <unistd.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace kwel::platform::dispatch {
namespace {

// Carries work from any thread to whichever thread drains the queue, in posting order. post_main
// appends under the lock, then signals a waiter and calls the wakeup hook; the drain functions run
// the work unlocked and don't check which thread they are on.
struct main_queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::function<void()>> work;
    std::function<void()> wakeup;
    std::thread::id main_id;
    bool main_id_set = false;
};

main_queue& queue() {
    static main_queue q;
    return q;
}

}  // namespace

bool is_main_thread() {
    main_queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (q.main_id_set) return q.main_id == std::this_thread::get_id();
    }
    // Until set_main_thread is called, this relies on Linux giving a process's first thread an id
    // equal to the process id.
    return ::gettid() == ::getpid();
}

void set_main_thread() {
    main_queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.main_id = std::this_thread::get_id();
    q.main_id_set = true;
}

void post_main(std::function<void()> work) {
    main_queue& q = queue();
    std::function<void()> wakeup;
    {
        std::lock_guard lock(q.mutex);
        q.work.push_back(std::move(work));
        // Copied so it can run after unlocking; a hook that called back into this queue under the
        // lock would deadlock.
        wakeup = q.wakeup;
    }
    q.arrived.notify_all();
    if (wakeup) wakeup();
}

size_t drain_main() {
    main_queue& q = queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        // Work posted by a running item lands in the emptied list and waits for the next drain.
        batch.swap(q.work);
    }
    for (auto& work : batch) work();
    return batch.size();
}

size_t wait_and_drain_main(std::chrono::milliseconds timeout) {
    main_queue& q = queue();
    {
        std::unique_lock lock(q.mutex);
        q.arrived.wait_for(lock, timeout, [&] { return !q.work.empty(); });
    }
    return drain_main();
}

void set_wakeup(std::function<void()> wakeup) {
    main_queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.wakeup = std::move(wakeup);
}

}  // namespace kwel::platform::dispatch
