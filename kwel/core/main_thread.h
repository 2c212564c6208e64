// Running work on the main thread, over the main dispatch queue that the main thread's loop drains.
#pragma once

#include <functional>

namespace kwel::core {

namespace utils {
// On the main thread runs `fn` at once, before returning; elsewhere queues it for the main thread and
// returns at once. Calls from one thread run in the order they were made. `fn` must not be empty.
void run_in_main_thread(std::function<void()> fn);
}  // namespace utils

namespace dispatcher {
// The same as utils::run_in_main_thread.
void queue(std::function<void()> fn);
}  // namespace dispatcher

// Floating-point set-up of a thread; nothing to do on this platform.
void fpu_setup(bool enable);

}  // namespace kwel::core
