// Tests of the worker pool and the main-thread queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kwel/system/globals.h"
#include "kwel/system/task_manager.h"
#include "tests/support/log_capture.h"

using kwel::system::task_manager;
using kwel::system::task_status;

namespace {

// Blocks workers until opened, so that tests can look at queues and status deterministically.
class gate {
public:
    // The flag changes under the mutex, so a worker that has just found the gate closed cannot
    // miss the notification. Opening is one-way: tasks that arrive later pass straight through,
    // and every waiter is woken, not just one.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and a gate opened before the wait began.
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Polls about once a millisecond for 5000 rounds, so it gives up after some five seconds. The last
// call catches a condition that came true during the final sleep.
template <typename Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// The manager is left unstarted, so each test picks its number of workers and can also look at the
// state before start. The main_thread global is set to the test's thread because the run-now form
// of enqueue_main_thread depends on it. TearDown stops the manager even where the test already
// did, so a second stop must do no harm.
class TaskManager : public testing::Test {
protected:
    void SetUp() override { kwel::system::g_main_globals.main_thread = pthread_self(); }
    void TearDown() override {
        manager.stop();
        kwel::system::g_main_globals.main_thread = pthread_t{};
    }
    task_manager manager;
};

}  // namespace

// One drain runs only what was waiting when it began. The nested task appends 100 and queues
// another, which must wait: the first drain gives 0 to 4 and 100, the second adds 200. Without
// that bound, a task that requeues itself would keep a drain from ending.
TEST_F(TaskManager, MainQueueRunsInOrderAtTheDrainAndLaterTasksWaitForTheNextDrain) {
    manager.start(0);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) manager.enqueue_main_thread("t", [&order, i] { order.push_back(i); });
    manager.enqueue_main_thread("nested", [&] {
        order.push_back(100);
        manager.enqueue_main_thread("inner", [&] { order.push_back(200); });
    });
    EXPECT_TRUE(order.empty());
    manager.process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 100}));
    manager.process_main_thread_queue();
    EXPECT_EQ(order.back(), 200);
}

// The main task is queued first but the pre-frame queue is drained first, so a shared queue would
// show up as "main" in the first check.
TEST_F(TaskManager, PreFrameAndMainQueuesAreSeparate) {
    manager.start(0);
    std::vector<std::string> order;
    manager.enqueue_main_thread("m", [&] { order.push_back("main"); });
    manager.enqueue_main_thread_pre_frame("p", [&] { order.push_back("pre"); });
    manager.process_main_thread_queue_pre_frame();
    EXPECT_EQ(order, (std::vector<std::string>{"pre"}));
    manager.process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<std::string>{"pre", "main"}));
}

TEST_F(TaskManager, RunNowIfMainRunsAtOnceOnTheMainThreadAndQueuesElsewhere) {
    manager.start(0);
    int runs = 0;
    manager.enqueue_main_thread("now", true, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    // The same call from another thread must only queue. Joining before the check makes it certain
    // that the enqueue is over, and the count stays at 1 until the drain.
    std::thread other([&] { manager.enqueue_main_thread("later", true, [&] { ++runs; }); });
    other.join();
    EXPECT_EQ(runs, 1);
    manager.process_main_thread_queue();
    EXPECT_EQ(runs, 2);
}

TEST_F(TaskManager, FullRingRefusesWithAnErrorAndKeepsEveryWaitingTask) {
    LogCapture logs;
    manager.start(0);
    int runs = 0;
    for (uint32_t i = 0; i < kwel::system::task_ring_capacity; ++i)
        ASSERT_TRUE(manager.enqueue_main_thread("fill", [&] { ++runs; }));
    // If this refused task were kept, the final count would be 1512 instead of 512.
    EXPECT_FALSE(manager.enqueue_main_thread("extra", [&] { runs += 1000; }));
    // Checked before the worker queue is filled, so it counts the refusal on the main-thread queue
    // alone.
    EXPECT_EQ(logs.count_containing("queue full"), 1);
    // With zero workers nothing takes these tasks out, so the worker queue fills exactly to its
    // capacity.
    for (uint32_t i = 0; i < kwel::system::task_ring_capacity; ++i) ASSERT_TRUE(manager.enqueue("w", [] {}));
    EXPECT_FALSE(manager.enqueue("w", [] {}));
    manager.process_main_thread_queue();
    EXPECT_EQ(runs, 512);
}

TEST_F(TaskManager, EmptyCallablesAreRefused) {
    LogCapture logs;
    manager.start(0);
    EXPECT_FALSE(manager.enqueue("e", {}));
    EXPECT_FALSE(manager.enqueue_main_thread("e", {}));
    EXPECT_FALSE(manager.enqueue_main_thread_pre_frame("e", {}));
    manager.process_main_thread_queue();
    EXPECT_EQ(logs.count_containing("empty task"), 3);
}

// The two idle states differ: before start, a refused main-thread or pre-frame task leaves a
// warning, while after stop each form of enqueue just returns false.
TEST_F(TaskManager, EnqueueBeforeStartWarnsAndAfterStopIsSilent) {
    LogCapture logs;
    EXPECT_FALSE(manager.enqueue_main_thread("x", [] {}));
    EXPECT_FALSE(manager.enqueue_main_thread_pre_frame("x", [] {}));
    EXPECT_EQ(logs.count("warning task_manager::enqueue_main_thread m_context is empty"), 1);
    EXPECT_EQ(logs.count("warning task_manager::enqueue_main_thread_pre_frame m_context is empty"), 1);
    manager.start(1);
    manager.stop();
    // Taken after stop, so lines logged by start and stop themselves do not count.
    const auto before = logs.lines().size();
    EXPECT_FALSE(manager.enqueue("x", [] {}));
    EXPECT_FALSE(manager.enqueue_main_thread("x", [] {}));
    EXPECT_FALSE(manager.enqueue_main_thread_pre_frame("x", [] {}));
    EXPECT_FALSE(manager.enqueue_main_thread("x", true, [] {}));
    EXPECT_EQ(logs.lines().size(), before);
}

TEST_F(TaskManager, StopDropsWaitingTasksWithoutRunningThem) {
    manager.start(0);
    std::atomic<int> runs{0};
    manager.enqueue("w", [&] { ++runs; });
    manager.enqueue_main_thread("m", [&] { ++runs; });
    manager.stop();
    // Draining after stop must be allowed and find nothing left.
    manager.process_main_thread_queue();
    EXPECT_EQ(runs, 0);
}

TEST_F(TaskManager, WorkersRunEveryTaskAndReportStatus) {
    manager.start(2);
    gate hold;
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i)
        manager.enqueue(i == 0 ? "" : "named", [&] {
            ++started;
            hold.wait();
        });
    // Both workers have to be inside the gate first; otherwise a free worker could take the tasks
    // queued next and the waiting list would be unpredictable.
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    manager.enqueue("queued", [] {});
    manager.enqueue("", [] {});
    // busy() is false while worker tasks wait, and turns true below once the opened gate lets the
    // queue empty.
    EXPECT_FALSE(manager.busy());
    std::vector<std::string> waiting;
    std::vector<task_status> running;
    manager.get_status(waiting, running);
    // A waiting task without a name is listed as an empty string, but a running one as
    // "<no-name>".
    EXPECT_EQ(waiting, (std::vector<std::string>{"queued", ""}));
    ASSERT_EQ(running.size(), 2u);
    std::vector<std::string> names{running[0].name, running[1].name};
    // Either worker may have taken either task, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"<no-name>", "named"}));
    EXPECT_NE(running[0].worker, running[1].worker);
    hold.open();
    ASSERT_TRUE(eventually([&] { return manager.busy(); }));
    // An empty queue does not mean the last tasks have returned, so this waits for the workers
    // too. The blocking tasks hold references to the gate and the counter on this stack and must
    // finish before the test leaves.
    ASSERT_TRUE(eventually([&] {
        manager.get_status(waiting, running);
        return running.empty();
    }));
}

TEST_F(TaskManager, ZeroWorkersRunNothingAndFreshPoolIsNotBusy) {
    manager.start(0);
    EXPECT_TRUE(manager.busy());
    std::atomic<int> runs{0};
    manager.enqueue("w", [&] { ++runs; });
    EXPECT_FALSE(manager.busy());
    manager.stop();
    EXPECT_EQ(runs, 0);
}

TEST_F(TaskManager, ADrainEndedByAThrowingTaskRunsTheRestOnceAtTheNextDrain) {
    manager.start(0);
    std::vector<int> order;
    manager.enqueue_main_thread("a", [&] { order.push_back(1); });
    manager.enqueue_main_thread("b", [&] { throw std::runtime_error("boom"); });
    manager.enqueue_main_thread("c", [&] { order.push_back(3); });
    // The exception reaches the caller and ends the drain after task a. Task b is used up, c stays
    // queued ahead of the later d, and the third drain shows that nothing runs twice.
    EXPECT_THROW(manager.process_main_thread_queue(), std::runtime_error);
    EXPECT_EQ(order, (std::vector<int>{1}));
    manager.enqueue_main_thread("d", [&] { order.push_back(4); });
    manager.process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
    manager.process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

TEST(RingBuffer, ReusesSlotsInOrderAndRefusesWhenFull) {
    kwel::system::ring_buffer<int, 4> ring;
    int next_out = 0;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(ring.push(i));
        // Three pushes, then a full drain: 0, 1, 2 come out after i = 2, then 3, 4, 5. As three
        // does not divide evenly into four slots, successive rounds start at different slots and
        // cross the wrap-around. The last drain is at i = 9998, which leaves one value in the
        // ring.
        if (i % 3 == 2) {
            int value = -1;
            while (ring.pop(value)) ASSERT_EQ(value, next_out++);
        }
    }
    EXPECT_LE(ring.size(), 3u);
    while (ring.size() < 4) ring.push(0);
    EXPECT_FALSE(ring.push(99));
}
