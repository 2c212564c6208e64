// Tests of the main dispatch queue: posts from any thread run on the draining thread in post order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "main_queue.h"

namespace dispatch = kwel::platform::dispatch;

TEST(MainQueue, WorkerPostsRunAtTheNextDrainInOrder) {
    EXPECT_TRUE(dispatch::is_main_thread());
    std::vector<int> order;
    std::atomic<bool> ran_on_main{true};
    std::thread worker([&] {
        EXPECT_FALSE(dispatch::is_main_thread());
        // The index is captured by value because the loop has ended by the time the posted
        // functions run.
        for (int i = 0; i < 100; ++i)
            dispatch::post_main([&, i] {
                order.push_back(i);
                if (!dispatch::is_main_thread()) ran_on_main = false;
            });
    });
    // Joining first fixes the number of posts at 100 and lets the main thread read order without a
    // race.
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the drain
    // Work posted while draining waits for the next drain.
    dispatch::post_main([&] { dispatch::post_main([&] { order.push_back(1000); }); });
    // 101 is the worker's 100 posts plus the outer function posted above. The inner one it posts
    // is left for the second drain, which returns 1.
    EXPECT_EQ(dispatch::drain_main(), 101u);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(dispatch::drain_main(), 1u);
    EXPECT_EQ(order.back(), 1000);
    EXPECT_TRUE(ran_on_main);
}

TEST(MainQueue, WaitReturnsWhenWorkArrives) {
    std::atomic<int> woken{0};
    dispatch::set_wakeup([&] { ++woken; });
    std::thread worker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dispatch::post_main([] {});
    });
    auto start = std::chrono::steady_clock::now();
    // The return within 5 seconds shows that the post ended the wait, since a timeout would take
    // the full 10.
    EXPECT_EQ(dispatch::wait_and_drain_main(std::chrono::seconds(10)), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    worker.join();
    EXPECT_EQ(woken.load(), 1);
    // The wakeup refers to the local woken, so it is removed before the test ends. With nothing
    // queued, the short wait runs out and returns 0.
    dispatch::set_wakeup(nullptr);
    EXPECT_EQ(dispatch::wait_and_drain_main(std::chrono::milliseconds(1)), 0u);
}
