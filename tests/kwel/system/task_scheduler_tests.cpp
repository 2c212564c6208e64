// Tests of the timed task scheduler: order of due times, past-due entries, stop and late scheduling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kwel/system/task_manager.h"
#include "kwel/system/task_scheduler.h"

using namespace std::chrono_literals;
using kwel::system::scheduler_time;

namespace {

// Feeds a real scheduler with system-clock times and watches what its entries do on two real
// workers. Due entries reach the workers through task_manager::ptr, and their callbacks append to
// a list that a mutex guards, because the test thread polls it meanwhile. A negative offset from
// this helper gives a time already past.
scheduler_time in(std::chrono::microseconds offset) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) + offset;
}

// The workers and the global pointer must be in place before the scheduler starts. TearDown first
// sets the flag that blocking tasks loop on, so the workers can finish, then stops the scheduler
// before the workers it feeds.
class TaskScheduler : public testing::Test {
protected:
    void SetUp() override {
        workers.start(2);
        kwel::system::task_manager::ptr = &workers;
        scheduler.start();
    }
    void TearDown() override {
        release = true;
        scheduler.stop();
        workers.stop();
        kwel::system::task_manager::ptr = nullptr;
    }
    bool wait_for_count(std::size_t n) {
        for (int i = 0; i < 5000; ++i) {
            {
                // The lock ends before the sleep, so callbacks can record in the meantime.
                std::lock_guard lock(mutex);
                if (order.size() >= n) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void record(int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    }

    kwel::system::task_manager workers;
    kwel::system::task_scheduler scheduler;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> release{false};
};

}  // namespace

// Entries are added in the reverse of their due order. The gaps of 150 ms matter, since two
// workers could otherwise run neighbouring callbacks in either order.
TEST_F(TaskScheduler, EntriesRunInDueOrderAndPastDueAtOnce) {
    scheduler.schedule_at(in(300ms), [this] { record(2); });
    scheduler.schedule_at(in(150ms), [this] { record(1); });
    scheduler.schedule_at(in(-1s), [this] { record(0); });
    ASSERT_TRUE(wait_for_count(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(TaskScheduler, StopDropsPendingEntriesAndLaterSchedulingIsIgnored) {
    std::atomic<int> runs{0};
    scheduler.schedule_at(in(1h), [&] { ++runs; });
    scheduler.stop();
    scheduler.schedule_at(in(-1s), [&] { ++runs; });
    // With the workers stopped as well, no callback can still change the counter when it is read.
    workers.stop();
    EXPECT_EQ(runs, 0);
}

TEST_F(TaskScheduler, ADueEntryRefusedByAFullWorkerQueueRunsOnceThereIsRoom) {
    std::atomic<int> blocked{0};
    for (int i = 0; i < 2; ++i)
        workers.enqueue("block", [&] {
            ++blocked;
            while (!release) std::this_thread::sleep_for(1ms);
        });
    while (blocked < 2) std::this_thread::sleep_for(1ms);
    for (uint32_t i = 0; i < kwel::system::task_ring_capacity; ++i)
        ASSERT_TRUE(workers.enqueue("fill", [] {}));
    scheduler.schedule_at(in(-1s), [this] { record(7); });
    // Leaves the scheduler time to meet the full queue before room is made.
    std::this_thread::sleep_for(20ms);
    release = true;
    ASSERT_TRUE(wait_for_count(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{7}));
}
