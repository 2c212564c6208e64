// The playback clock through the test editor: start and stop states, one loop per run, period, disposal.
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace {

using namespace std::chrono_literals;
using transmit_host::fault_kind;
using transmit_host::k_ticks_per_second;

using ClockTest = TransmitterTest;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The ticks reported add up to the time from the loop's start to the start of its last pass. That lies
// between the first call and the one before the last (a pass pulls audio before it calls), and before the
// last call, after the clock was started (each within a frame). The first call reports the time since the
// loop began, which a loaded machine may make long.
void expect_ticks_cover_the_calls(double reported_ms, std::chrono::steady_clock::time_point started,
                                  const std::vector<std::chrono::steady_clock::time_point>& times) {
    const auto ms = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
    ASSERT_GE(times.size(), 2u);
    EXPECT_GE(reported_ms, ms(times[times.size() - 2] - times.front()) - 40.0);
    EXPECT_LE(reported_ms, ms(times.back() - started) + 40.0);
}

TEST_F(ClockTest, ScrubStoresTheCallbackPlayStartsOneLoopStopEndsIt) {
    start_instance(1920, 1080);
    EXPECT_EQ(host_.start_clock(tmPlayMode_Scrubbing), 0);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(host_.counts().work_registered, 0u);
    EXPECT_EQ(host_.counts().clock_callbacks, 0u);

    EXPECT_EQ(host_.start_clock(tmPlayMode_Playing), 0);  // scrubbing → playing
    EXPECT_EQ(host_.start_clock(tmPlayMode_Playing), 0);  // playing: only the callback is replaced
    EXPECT_EQ(host_.start_clock(tmPlayMode_Scrubbing), 0);
    ASSERT_TRUE(eventually([&] { return host_.counts().clock_callbacks >= 3; }));
    auto counts = host_.counts();
    EXPECT_EQ(counts.work_registered, 1u);
    EXPECT_EQ(counts.work_queued, 1u);

    EXPECT_EQ(stop_clock(), 0);
    EXPECT_TRUE(host_.wait_for_work_idle(10s));
    counts = host_.counts();
    EXPECT_EQ(counts.work_unregistered, 1u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host_.counts().clock_callbacks, counts.clock_callbacks);  // idle: no more calls
    EXPECT_EQ(host_.counts().max_work_running, 1);
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(ClockTest, StopQuicklyFollowedByStartLeavesExactlyOneLoop) {
    start_instance(1920, 1080);
    ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
    ASSERT_TRUE(eventually([&] { return host_.counts().clock_callbacks >= 2; }));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(stop_clock(), 0);
        ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
    }
    // The superseded loops leave at their next pass; one keeps running.
    EXPECT_TRUE(eventually([&] { return host_.counts().work_running == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host_.counts().work_running, 1);
    EXPECT_EQ(host_.counts().work_queued, 6u);
    EXPECT_EQ(dispose_instance(), 0);  // waits for the loop, which calls back no more
    EXPECT_TRUE(host_.wait_for_work_idle(10s));
    EXPECT_EQ(host_.counts().callbacks_after_dispose, 0u);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(ClockTest, CallbacksComeOncePerFrameAndAddUpToTheElapsedTime) {
    start_instance(1920, 1080, k_ticks_per_second / 25);  // 40 ms
    host_.set_audio(2, 48000.0f);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
    ASSERT_TRUE(eventually([&] { return host_.clock_callback_times().size() >= 12; }, 10s));
    ASSERT_EQ(stop_clock(), 0);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_.wait_for_work_idle(10s));

    const auto times = host_.clock_callback_times();
    ASSERT_GE(times.size(), 8u);
    ASSERT_LE(times.size(), 20u);
    const double mean_ms =
        std::chrono::duration<double, std::milli>(times.back() - times.front()).count() / (times.size() - 1);
    // Neither half nor twice the frame; a loaded machine wakes the loop late, which lengthens the mean.
    EXPECT_GT(mean_ms, 30.0);
    EXPECT_LT(mean_ms, 75.0);
    const double reported_ms = host_.counts().elapsed_ticks * 1000.0 / k_ticks_per_second;
    const double wall_ms = std::chrono::duration<double, std::milli>(times.back() - times.front()).count();
    expect_ticks_cover_the_calls(reported_ms, start, times);
    const double played_ms = std::chrono::duration<double, std::milli>(stopped - start).count();
    EXPECT_LE(wall_ms, played_ms);
    EXPECT_EQ(host_.counts().audio_pulls, times.size());
    for (void* context : host_.clock_contexts()) EXPECT_EQ(context, &host_);
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(shutdown(), 0);
}

// A pass sleeps a tenth of a second at most. At 40 s a frame, the sleep's ticks × 1000000 leave 64 bits: a
// product that wrapped would give no sleep at all, and the host's clock would be called without pause.
TEST_F(ClockTest, LongFramesAreCalledBackEveryTenthOfASecond) {
    enable_debug_log();
    host_.set_audio(2, 48000.0f);
    start_instance(1920, 1080);
    for (const int64_t frame_duration : {k_ticks_per_second * 2 / 5, k_ticks_per_second * 40}) {
        SCOPED_TRACE(frame_duration);
        host_.set_sequence(1920, 1080, frame_duration);
        tmVideoMode mode{};
        ASSERT_EQ(query_video(mode), 0);
        const std::size_t first = host_.clock_callback_times().size();
        const int64_t ticks_before = host_.counts().elapsed_ticks;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
        ASSERT_TRUE(eventually([&] { return host_.clock_callback_times().size() >= first + 5; }, 10s));
        ASSERT_EQ(stop_clock(), 0);
        ASSERT_TRUE(host_.wait_for_work_idle(10s));

        const auto all = host_.clock_callback_times();
        const std::vector times(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
        ASSERT_GE(times.size(), 3u);
        ASSERT_LE(times.size(), 8u);
        const double wall_ms =
            std::chrono::duration<double, std::milli>(times.back() - times.front()).count();
        EXPECT_GT(wall_ms / static_cast<double>(times.size() - 1), 95.0);
        EXPECT_LT(wall_ms / static_cast<double>(times.size() - 1), 250.0);
        const int64_t ticks = host_.counts().elapsed_ticks - ticks_before;
        expect_ticks_cover_the_calls(static_cast<double>(ticks) * 1000.0 / k_ticks_per_second, start, times);
    }
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(shutdown(), 0);
    // 40 s of samples would overrun the channel buffers: each pull is clamped to 48000.
    EXPECT_NE(log_text().find("exceeds safety limit 48000, clamping."), std::string::npos);
}

// The host writes as many samples as asked into one buffer per channel: never more than the instance has.
// At 8000 Hz the two-second buffers hold 16000 samples, fewer than the cap of 48000; 33 channels would
// need a buffer more than there are, so nothing is pulled and the clock still runs.
TEST_F(ClockTest, PullsStayInsideTheChannelBuffers) {
    struct pull_case {
        float sample_rate;
        int32_t channels;
        int64_t frame_duration;
        bool pulls;
    };
    const pull_case cases[] = {{8000.0f, 2, k_ticks_per_second * 40, true},
                               {48000.0f, 33, k_ticks_per_second / 25, false}};
    enable_debug_log();
    ASSERT_EQ(startup(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        host_.set_audio(c.channels, c.sample_rate);
        host_.set_sequence(1920, 1080, c.frame_duration);
        ASSERT_EQ(create_instance(), 0);
        tmVideoMode mode{};
        ASSERT_EQ(query_video(mode), 0);
        const auto before = host_.counts();
        ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
        // A pass pulls audio before it calls the clock back: after two calls, the pulls are known.
        ASSERT_TRUE(
            eventually([&] { return host_.counts().clock_callbacks >= before.clock_callbacks + 2; }, 10s));
        ASSERT_EQ(stop_clock(), 0);
        ASSERT_TRUE(host_.wait_for_work_idle(10s));
        const auto after = host_.counts();
        EXPECT_GT(after.clock_callbacks, before.clock_callbacks);
        EXPECT_EQ(after.audio_pulls > before.audio_pulls, c.pulls);
        ASSERT_EQ(table().DisposeInstance(&host_.std_parms(), &host_.instance()), 0);
    }
    EXPECT_EQ(shutdown(), 0);
    EXPECT_NE(log_text().find("exceeds safety limit 16000, clamping."), std::string::npos);
}

TEST_F(ClockTest, NoCallbackAfterDisposeWhilePlaying) {
    start_instance(1920, 1080, k_ticks_per_second / 60);
    ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
    ASSERT_TRUE(eventually([&] { return host_.counts().clock_callbacks >= 3; }));
    EXPECT_EQ(dispose_instance(), 0);  // no stop first
    EXPECT_TRUE(host_.wait_for_work_idle(10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host_.counts().callbacks_after_dispose, 0u);
    EXPECT_EQ(host_.counts().work_unregistered, 1u);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(ClockTest, ClockNeedsAFrameDurationAndTicksPerSecond) {
    ASSERT_EQ(startup(), 0);
    ASSERT_EQ(create_instance(), 0);
    // No video mode yet: a loop would call the host's clock without pause.
    EXPECT_EQ(host_.start_clock(tmPlayMode_Playing), -1);
    EXPECT_EQ(host_.counts().work_registered, 0u);

    tmVideoMode mode{};
    ASSERT_EQ(query_video(mode), 0);
    host_.set_fault("ticks-per-second", fault_kind::zero);
    EXPECT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
    EXPECT_TRUE(host_.wait_for_work_idle(10s));  // the loop ended before its first pass
    EXPECT_EQ(host_.counts().clock_callbacks, 0u);
    EXPECT_EQ(stop_clock(), 0);

    host_.set_fault("register-work", fault_kind::code);
    EXPECT_EQ(host_.start_clock(tmPlayMode_Playing), -1);
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(shutdown(), 0);
    EXPECT_NE(log_text().find("Failed to get ticks per second"), std::string::npos);
}

}  // namespace
