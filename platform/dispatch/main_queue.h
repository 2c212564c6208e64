// Stands in for the system's main dispatch queue: any thread posts work, the loop that owns the main
// thread (the shell's frame loop, the Qt event loop, or a test's pump) drains it in post order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace kwel::platform::dispatch {

// True on the main thread: the process's initial thread unless set_main_thread chose another.
bool is_main_thread();
// Makes the calling thread the main thread (for hosts whose interface thread is not the initial one).
void set_main_thread();

// Queues `work` for the main thread; never blocks and never runs `work` inline.
void post_main(std::function<void()> work);

// Runs the work queued so far, in post order, on the calling thread; work posted meanwhile waits for
// the next drain. Returns how many ran. Call from the main thread only.
size_t drain_main();

// Waits up to `timeout` for work to arrive, then drains. For loops that have nothing else to wait on.
size_t wait_and_drain_main(std::chrono::milliseconds timeout);

// Optional hook called (on the posting thread) after each post, so an event loop can wake up.
void set_wakeup(std::function<void()> wakeup);

}  // namespace kwel::platform::dispatch
