// Main-thread execution: inline on the main thread, otherwise posted to the main dispatch queue.
#include "kwel/core/main_thread.h"

#include <utility>

#include "kwel/core/logger.h"
#include "platform/dispatch/main_queue.h"

namespace kwel::core {

void utils::run_in_main_thread(std::function<void()> fn) {
    if (!fn) {
        log()->error("run_in_main_thread: empty function ignored");
        return;
    }
    if (platform::dispatch::is_main_thread()) {
        fn();
        return;
    }
    platform::dispatch::post_main(std::move(fn));
}

void dispatcher::queue(std::function<void()> fn) {
    utils::run_in_main_thread(std::move(fn));
}

void fpu_setup(bool) {}

}  // namespace kwel::core
