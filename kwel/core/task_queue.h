// A thread-safe queue of deferred tasks that a chosen thread runs when it decides to. A task returns
// whether it is done; execute_all keeps the ones that are not for its next call.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kwel::core {

class task_queue {
public:
    // Appends the task; any thread.
    void queue(std::function<bool()> task);
    // Runs the tasks queued when the call began, in order and without the lock; those that return false
    // go back after any task queued meanwhile. A task that raises ends the call: the tasks of this call not
    // yet run, and those waiting to go back, are dropped.
    void execute_all();
    // Runs the front task under the lock and drops it whatever it returns. The task must not use this queue.
    void execute_one();

private:
    std::deque<std::function<bool()>> pending;
    std::mutex mutex;
};

}  // namespace kwel::core
