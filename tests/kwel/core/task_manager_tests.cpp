// Tests of the core worker pool: queue order with one worker, refusal beyond the 512-task ring, status
// lists, dropped tasks at stop, index wrap-around and raising tasks.
#include "kwel/core/task_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "tests/support/log_capture.h"

using kwel::core::job_status;
using kwel::core::task_manager;

namespace {

// Starts a pool and stops it at the end of the test.
class TaskManager : public testing::Test {
protected:
    // The pool is static and shared by all tests, so each has to leave it stopped. One test has
    // already called stop() itself by then, so a second call must do no harm.
    void TearDown() override { task_manager::stop(); }

    // Occupies the single worker until release() is called.
    void block_worker() {
        // The task waits on promises of the fixture, and a promise can be set only once, so a test
        // may call block_worker() and release() one time each.
        task_manager::enqueue("blocker", [this] {
            m_started.set_value();
            m_release.get_future().wait();
        });
        // Returns only when the worker has taken the blocker out of the ring, so the ring is empty
        // and all 512 places are free for the test.
        m_started.get_future().wait();
    }
    void release() { m_release.set_value(); }

    static void wait_until_idle() {
        std::vector<std::string> pending;
        std::vector<job_status> running;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both lists have to be empty, since a task that has left the pending list may still be
        // running. After 20 seconds the wait just ends, and the caller's own checks then show what
        // did not run.
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            task_manager::get_status(pending, running);
        } while ((!pending.empty() || !running.empty()) && std::chrono::steady_clock::now() < deadline);
    }

private:
    std::promise<void> m_started, m_release;
};

}  // namespace

TEST_F(TaskManager, OneWorkerRunsTasksInQueueOrder) {
    task_manager::start(1);
    // busy() gives true here with nothing waiting and false below while 100 tasks wait, so it
    // tells whether the ring is empty, not whether a worker has something to do.
    EXPECT_TRUE(task_manager::busy());
    // A plain vector is enough because the one worker appends to it, task after task.
    std::vector<int> order;
    block_worker();
    for (int i = 0; i < 100; ++i)
        task_manager::enqueue("t" + std::to_string(i), [&order, i] { order.push_back(i); });
    EXPECT_FALSE(task_manager::busy());  // tasks wait
    release();
    wait_until_idle();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(task_manager::busy());
}

TEST_F(TaskManager, TaskBeyondTheRingIsRefusedAndNothingIsOverwritten) {
    task_manager::start(1);
    block_worker();
    std::atomic<int> sum{0};
    // Fills the ring exactly; the blocker no longer takes a place.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(task_manager::enqueue("w", [&sum, i] { sum += i; }));
    LogCapture log;
    // Adds a number far above the expected sum, so the refused task would show at once if it ran.
    EXPECT_FALSE(task_manager::enqueue("late", [&sum] { sum += 1000000; }));
    EXPECT_EQ(log.count("error task_manager::enqueue: 512 tasks waiting, task \"late\" refused"), 1u);
    release();
    wait_until_idle();
    // 0 + 1 + ... + 511 = 130816.
    EXPECT_EQ(sum.load(), 511 * 512 / 2);  // every waiting task ran once, the refused one never
    // Refusal is not lasting: once the ring has drained, new tasks are accepted.
    EXPECT_TRUE(task_manager::enqueue("after", [&sum] { sum += 1; }));
    wait_until_idle();
    EXPECT_EQ(sum.load(), 511 * 512 / 2 + 1);
}

TEST_F(TaskManager, StatusListsPendingAndRunningTasks) {
    task_manager::start(1);
    std::promise<void> started, release;
    task_manager::enqueue("", [&] {
        started.set_value();
        release.get_future().wait();
    });
    started.get_future().wait();
    task_manager::enqueue("", [] {});
    task_manager::enqueue("second", [] {});
    std::vector<std::string> pending;
    std::vector<job_status> running;
    task_manager::get_status(pending, running);
    EXPECT_EQ(pending, (std::vector<std::string>{"", "second"}));
    ASSERT_EQ(running.size(), 1u);
    // An unnamed task is listed with an empty name while it waits, but as "<no-name>" while it
    // runs.
    EXPECT_EQ(running[0].name, "<no-name>");
    EXPECT_EQ(running[0].worker, 0);
    release.set_value();
    wait_until_idle();
    task_manager::get_status(pending, running);
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(running.empty());
}

TEST_F(TaskManager, TasksWaitingAtStopNeverRun) {
    task_manager::start(1);
    std::atomic<int> ran{0};
    std::promise<void> started;
    std::atomic<bool> release{false};
    task_manager::enqueue("slow", [&] {
        started.set_value();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    started.get_future().wait();
    for (int i = 0; i < 10; ++i) task_manager::enqueue("never", [&] { ++ran; });
    // The slow task ends only once stop has begun; ended earlier, its worker would take the waiting tasks.
    auto* const context = task_manager::m_context;
    // Reads the flag through the saved pointer because stop() sets m_context to null. This relies
    // on the context living until the slow task has ended, and that task ends only after `release`
    // is set below.
    const auto stopping = [context] {
        std::lock_guard lock(context->worker_mutex);
        return context->stop;
    };
    // stop() needs its own thread: it waits for the slow task, which this thread has to let go.
    std::thread stopper([] { task_manager::stop(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopping() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release = true;
    stopper.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(task_manager::m_context, nullptr);
}

TEST_F(TaskManager, IndicesWrapAroundWithoutDisturbingTheRing) {
    task_manager::start(1);
    block_worker();
    {
        // The worker uses the same indices, so they may only be changed under its mutex.
        std::lock_guard lock(task_manager::m_context->worker_mutex);
        // Equal indices mean an empty ring. 0xFFFFFFF0 is 16 short of 2^32, so the first 16 of the
        // 40 tasks use the last indices and the other 24 start again at 0. As 2^32 is a multiple
        // of 512, an index modulo 512 passes from 511 to 0 at the wrap without skipping a place.
        task_manager::m_context->write_index = task_manager::m_context->read_index = 0xFFFFFFF0u;
    }
    std::vector<int> order;
    for (int i = 0; i < 40; ++i) task_manager::enqueue("x", [&order, i] { order.push_back(i); });
    std::vector<std::string> pending;
    std::vector<job_status> running;
    task_manager::get_status(pending, running);
    // The write index is now 24, smaller than the read index, yet the unsigned difference 24 -
    // 0xFFFFFFF0 is still 40.
    EXPECT_EQ(pending.size(), 40u);
    release();
    wait_until_idle();
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(TaskManager, RaisingAndEmptyTasksDoNotStopTheWorker) {
    task_manager::start(2);
    LogCapture log;
    // An empty function is turned away when queued and so never reaches a worker.
    EXPECT_FALSE(task_manager::enqueue("empty", {}));
    task_manager::enqueue("thrower", [] { throw std::runtime_error("boom"); });
    // Atomic because two workers may count at the same moment.
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) task_manager::enqueue("fine", [&] { ++ran; });
    wait_until_idle();
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(log.count("error task_manager::worker: task \"thrower\" raised: boom"), 1u);
    EXPECT_EQ(log.count("error task_manager::enqueue: empty function, task \"empty\" refused"), 1u);
}

TEST_F(TaskManager, AllHardwareThreads) {
    task_manager::start(2147483647);
    // The huge request is cut to the number of hardware threads; hardware_concurrency() may return
    // 0 when it is unknown, hence the lower bound of 1.
    EXPECT_EQ(task_manager::m_context->threads.size(), std::max(1u, std::thread::hardware_concurrency()));
}
