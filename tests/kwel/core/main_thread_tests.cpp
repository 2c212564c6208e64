// Tests of main-thread execution: inline on the main thread, later and in order from a worker.
#include "kwel/core/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/main_queue.h"
#include "tests/support/log_capture.h"

namespace dispatch = kwel::platform::dispatch;
using kwel::core::utils::run_in_main_thread;

// Checks that work given to the main thread runs at once when the caller is already on it, and
// otherwise waits until drain_main runs it and returns how many calls it ran. The cases share one
// process-wide queue and compare that count exactly, so each needs the queue empty when it starts.
TEST(RunInMainThread, RunsInlineOnTheMainThread) {
    ASSERT_TRUE(dispatch::is_main_thread());
    bool ran = false;
    run_in_main_thread([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(dispatch::drain_main(), 0u);
    kwel::core::dispatcher::queue([&] { ran = false; });
    EXPECT_FALSE(ran);
}

TEST(RunInMainThread, WorkerCallsRunLaterOnTheMainThreadInOrder) {
    // A plain vector is enough: the main thread sits in join while the worker looks at it, and the
    // callbacks that fill it run only after the join.
    std::vector<int> order;
    std::atomic<bool> all_on_main{true};
    std::atomic<bool> returned_before_run{true};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            run_in_main_thread([&, i] {
                order.push_back(i);
                if (!dispatch::is_main_thread()) all_on_main = false;
            });
            if (!order.empty()) returned_before_run = false;  // only the main thread's pump may run them
        }
    });
    worker.join();
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(returned_before_run);
    EXPECT_EQ(dispatch::drain_main(), 50u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(all_on_main);
}

TEST(RunInMainThread, EmptyFunctionIsRefusedWithALogLine) {
    LogCapture log;
    kwel::core::utils::run_in_main_thread({});
    // Joined before the drain, so a call wrongly queued by the worker would show up in its count.
    std::thread([] { kwel::core::utils::run_in_main_thread({}); }).join();
    EXPECT_EQ(dispatch::drain_main(), 0u);
    EXPECT_EQ(log.count("error run_in_main_thread: empty function ignored"), 2u);
}
