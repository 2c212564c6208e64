// Deadline guard of the transport tests.
#include "tests/support/transport_test_support.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace test_support {

// Runs the action on the calling thread while a guard thread waits for `done`; a missed deadline
// aborts the whole process, as a stuck call cannot be interrupted.
void run_with_deadline(const std::function<void()>& action, std::chrono::seconds deadline, const char* what) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so an action that finishes first is noticed.
        if (!cv.wait_for(lock, deadline, [&] { return done; })) {
            std::fprintf(stderr, "%s did not return within %lld s\n", what,
                         static_cast<long long>(deadline.count()));
            std::abort();
        }
    });
    action();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    guard.join();
}

}  // namespace test_support
