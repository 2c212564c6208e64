// Tests of the deferred task queue: tasks that are not done stay for the next call, tasks queued while
// running wait, execute_one drops whatever it ran, and a raising task ends the call.
#include "kwel/core/task_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using kwel::core::task_queue;

// Queues small functions and checks which of them each call runs. A task reports through its bool
// result: true means done, false asks execute_all to run it again on the next call. Both execute
// functions accept an empty queue, and queue() may be called from other threads as well as from
// inside a running task.
TEST(TaskQueue, ExecuteAllOnAnEmptyQueueDoesNothing) {
    task_queue q;
    q.execute_all();
    q.execute_one();
    SUCCEED();
}

TEST(TaskQueue, UnfinishedTasksRunOncePerCallUntilDone) {
    task_queue q;
    int runs = 0;
    // Returns false on runs 1 to 3 and true on run 4, so the fifth call finds nothing to do.
    q.queue([&] { return ++runs > 3; });
    for (int call = 1; call <= 4; ++call) {
        q.execute_all();
        EXPECT_EQ(runs, call);
    }
    q.execute_all();
    EXPECT_EQ(runs, 4);
}

TEST(TaskQueue, TaskQueuedDuringExecuteAllStandsBeforeTheRepeatedOnes) {
    task_queue q;
    std::vector<std::string> order;
    bool first_call = true;
    q.queue([&] {
        order.push_back("repeat");
        return !first_call;
    });
    q.queue([&] {
        order.push_back("spawner");
        // Queues from inside execute_all on the same thread, so queue() must not wait for that
        // call to finish.
        q.queue([&] {
            order.push_back("spawned");
            return true;
        });
        return true;
    });
    q.execute_all();
    EXPECT_EQ(order, (std::vector<std::string>{"repeat", "spawner"}));
    first_call = false;
    q.execute_all();
    EXPECT_EQ(order, (std::vector<std::string>{"repeat", "spawner", "spawned", "repeat"}));
}

TEST(TaskQueue, ExecuteOneRemovesWhateverItRan) {
    task_queue q;
    int a = 0, b = 0;
    // The comma expression counts the run, then returns false, which would make execute_all keep
    // the task.
    q.queue([&] { return ++a, false; });
    q.queue([&] { return ++b, true; });
    q.execute_one();
    q.execute_one();
    q.execute_one();
    q.execute_all();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

TEST(TaskQueue, RaisingTaskEndsTheCallAndDropsTheRest) {
    task_queue q;
    int later = 0;
    q.queue([] { return false; });
    q.queue([]() -> bool { throw std::runtime_error("x"); });
    q.queue([&] { return ++later, true; });
    EXPECT_THROW(q.execute_all(), std::runtime_error);
    // Finds nothing of the third task: it was dropped together with the one that raised.
    q.execute_all();
    EXPECT_EQ(later, 0);
    // An empty function is accepted here and raises only when it is run.
    q.queue({});
    EXPECT_THROW(q.execute_one(), std::bad_function_call);
    q.queue([&] { return ++later, true; });  // the lock was released
    q.execute_one();
    EXPECT_EQ(later, 1);
}

TEST(TaskQueue, AnyThreadQueues) {
    task_queue q;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) q.queue([&] { return ++ran, true; });
        });
    for (auto& t : threads) t.join();
    q.execute_all();
    // 4 threads with 100 tasks each; a lost entry would lower the count.
    EXPECT_EQ(ran.load(), 400);
}
