// Tests of the clock, sleeps, timers, profiler ranges and the constant-string arena.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kwel/system/clock.h"
#include "kwel/system/const_string.h"
#include "kwel/system/profiler.h"
#include "kwel/system/render_system.h"
#include "tests/support/log_capture.h"

namespace sys = kwel::system;
using namespace std::chrono_literals;

// Checks that clock readings, timers and profiler records follow real elapsed time, and that
// strings handed out by the arena outlive its growth. The clock tests and the profiler fixture
// call setup before taking a reading. The clock, the GPU task list, the arena and
// render_system::ptr are reached without passing an object, so each test has to restore or allow
// for state that other tests share.
TEST(Clock, SecondSetupKeepsTheFirstStart) {
    sys::clock::setup();
    sys::clock::sleep_ms(20);
    const uint64_t before = sys::clock::now_ms();
    sys::clock::setup();
    EXPECT_GE(sys::clock::now_ms(), before);
    // The sleep came after setup, so at least 20 ms must show. Had the second setup restarted the
    // count, the later reading would have dropped below this one.
    EXPECT_GE(before, 20u);
    const uint64_t ns = sys::clock::now_ns();
    const uint64_t us = sys::clock::now_us();
    EXPECT_GE(us, ns / 1000);
}

namespace {
// The body is empty because only the interruption matters, but a handler must exist: the default
// action of SIGUSR1 ends the process.
void on_signal(int) {}
}  // namespace

TEST(Clock, SleepResumesAfterASignalInterruptsIt) {
    sys::clock::setup();
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: nanosleep returns EINTR
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);
    // Taken here because pthread_self inside the lambda would name the interrupting thread.
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(10ms);
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // The signals come roughly 10 to 50 ms in, so a sleep that gave up at the first one would fall
    // far short of 150 ms.
    sys::clock::sleep_ms(150);
    const auto slept = std::chrono::steady_clock::now() - start;
    // Join before restoring the old action, or a late signal could meet the default one and end
    // the process.
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, 150ms);
}

TEST(Clock, TimersWriteElapsedTimeAndElapsedMovesTheStampOnlyWhenTrue) {
    sys::clock::setup();
    uint32_t us = 0;
    uint32_t ms = 0;
    {
        sys::perf_timer_mcs timer_us(us);
        sys::perf_timer_ms timer_ms(ms);
        std::this_thread::sleep_for(3ms);
    }
    // The timers write when their scope closes, so the values are read after it. Each bound is one
    // unit under the 3 ms slept, which tolerates rounding.
    EXPECT_GE(us, 2999u);
    EXPECT_GE(ms, 2u);

    // With unsigned stamps, now minus a future stamp would wrap to a huge value and look elapsed;
    // the answer must be false and the stamp unchanged.
    uint64_t future = sys::perf_timer_ms::now() + 10000;
    const uint64_t kept = future;
    EXPECT_FALSE(sys::perf_timer_ms::elapsed(future, 1000));
    EXPECT_EQ(future, kept);
    sys::clock::sleep_ms(2);
    uint64_t old = 0;
    EXPECT_TRUE(sys::perf_timer_ms::elapsed(old, 1));
    EXPECT_GT(old, 0u);
    EXPECT_FALSE(sys::perf_timer_ms::elapsed(old, 1000));
}

namespace {
// Publishes its own renderer through the global pointer and clears it in TearDown, before the
// member is destroyed, so the pointer never outlives it.
class Profiler : public testing::Test {
protected:
    void SetUp() override {
        sys::clock::setup();
        sys::render_system::ptr = &renderer;
    }
    void TearDown() override { sys::render_system::ptr = nullptr; }
    sys::render_system renderer;
};
}  // namespace

TEST_F(Profiler, FrameRangesAlternateByFrameParity) {
    renderer.frame = 4;
    renderer.frame_start_us = static_cast<double>(sys::clock::now_us());
    renderer.reset_current_frame_profilers();
    { sys::scoped_profiler_task task("main thread proc", 0xFF71CC2E); }
    { sys::scoped_profiler_gpu_task gpu("render", 0x11223344); }
    ASSERT_EQ(renderer.cpu_ranges[0].size(), 1u);
    const sys::profiler_task& cpu = renderer.cpu_ranges[0][0];
    EXPECT_EQ(cpu.name, "main thread proc");
    EXPECT_EQ(cpu.color, 0xFF71CC2Eu);
    EXPECT_GE(cpu.start, 0.0);
    EXPECT_GE(cpu.end, cpu.start);
    EXPECT_LT(cpu.end, 60.0);  // seconds from the frame's start
    ASSERT_EQ(renderer.gpu_ranges[0].size(), 1u);
    EXPECT_EQ(renderer.gpu_ranges[0][0].start, 0.0);
    EXPECT_EQ(renderer.gpu_ranges[0][0].end, 0.0);

    renderer.frame = 5;
    renderer.reset_current_frame_profilers();
    { sys::scoped_profiler_task task("next", 1); }
    EXPECT_EQ(renderer.cpu_ranges[0].size(), 1u);  // the previous frame stays intact
    EXPECT_EQ(renderer.cpu_ranges[1].size(), 1u);
    // Frames 4 and 6 are both even and share slot 0, so this reset discards what frame 4 recorded.
    renderer.frame = 6;
    renderer.reset_current_frame_profilers();
    EXPECT_TRUE(renderer.cpu_ranges[0].empty());
    EXPECT_TRUE(renderer.gpu_ranges[0].empty());
}

TEST(GpuTasks, PauseDropsNewRangesAndTheListStaysBounded) {
    // The list is shared by the process, so the count is taken relative to what it already holds.
    const std::size_t base = sys::get_gpu_tasks().size();
    sys::log_gpu_task("render", 0.5, 0.75, 7);
    sys::pause_gpu_tasks(true);
    sys::log_gpu_task("dropped", 1.0, 2.0, 7);
    sys::pause_gpu_tasks(false);
    auto tasks = sys::get_gpu_tasks();
    ASSERT_EQ(tasks.size(), base + 1);
    EXPECT_EQ(tasks.back().name, "render");
    // Times go in as 0.5 and 0.75 and come back multiplied by 1000.
    EXPECT_DOUBLE_EQ(tasks.back().start, 500.0);
    EXPECT_DOUBLE_EQ(tasks.back().end, 750.0);
    for (std::size_t i = 0; i < 3 * sys::max_gpu_tasks; ++i) sys::log_gpu_task("many", 0, 0, 0);
    tasks = sys::get_gpu_tasks();
    EXPECT_LE(tasks.size(), sys::max_gpu_tasks);
    EXPECT_EQ(tasks.back().name, "many");
}

TEST(ConstString, CopiesStayValidWhenTheArenaGrows) {
    LogCapture logs;
    sys::const_string_init(16);
    const char* first = sys::const_string_copy("hello");
    const char* second = sys::const_string_copy("world!");
    // Terminators count: 5 + 1 for the first string and 6 + 1 for the second make 13 of 16 bytes.
    EXPECT_EQ(sys::const_string_position(), 13u);
    const char* third = sys::const_string_copy("a longer string than sixteen");
    EXPECT_EQ(logs.count("warning const_string_copy: ran out of buffer, reallocating (16)"), 1);
    EXPECT_STREQ(first, "hello");
    EXPECT_STREQ(second, "world!");
    EXPECT_STREQ(third, "a longer string than sixteen");
    // The third string needs 29 bytes and only 3 were left. All three together take 42, more than
    // 32, so the first two cannot have moved into the new block with it.
    EXPECT_EQ(sys::const_string_capacity(), 32u);
    sys::const_string_release();
    EXPECT_EQ(sys::const_string_capacity(), 0u);
    EXPECT_EQ(sys::const_string_position(), 0u);
}
