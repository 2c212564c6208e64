// PushVideo per 1920×1080 'bgra' frame (with and without row padding, with audio) in microseconds beside a
// memcpy of the frame in the same run, and the playback clock's callback jitter against the frame duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "host.h"

namespace {

using transmit_host::k_ticks_per_second;
constexpr int32_t k_width = 1920;
constexpr int32_t k_height = 1080;
// The product is formed in size_t and comes to 8,294,400 bytes, without any row padding.
constexpr std::size_t k_frame_bytes = std::size_t{k_width} * k_height * 4;

// An editor with the plug-in started, one instance and its video mode for a full-HD sequence.
struct session {
    transmit_host::host editor;
    // Set only when loading, the entry call and the three table calls have all succeeded; the
    // benchmarks check it before they push frames or start the clock.
    bool ready = false;

    // The frame duration is in ticks, k_ticks_per_second divided by the frame rate. The call_entry
    // test is reached only after a successful load.
    session(int32_t channels, int64_t frame_duration) {
        std::string error;
        if (!editor.load(TINTARA_BINARY_DIR
                         "/plugins/TintaraTransmitter.bundle/Contents/Linux-x86-64/TintaraTransmitter.so",
                         error) ||
            editor.call_entry() != 0)
            return;
        editor.set_sequence(k_width, k_height, frame_duration);
        editor.set_audio(channels, 48000.0f);
        tmVideoMode mode{};
        // Each call must return 0 for the next to be made, so an instance is created only after a
        // successful Startup.
        ready = editor.table().Startup(&editor.std_parms(), &editor.plugin_info()) == 0 &&
                editor.table().CreateInstance(&editor.std_parms(), &editor.instance()) == 0 &&
                editor.table().QueryVideoMode(&editor.std_parms(), &editor.instance(), 0, &mode) == 0;
    }
    // Takes things down in the reverse order of the constructor: the instance first, then the
    // plug-in.
    ~session() {
        editor.table().DisposeInstance(&editor.std_parms(), &editor.instance());
        editor.table().Shutdown(&editor.std_parms());
    }
};

// Median microseconds of a memcpy of one frame.
double memcpy_us() {
    // Filling both buffers writes their memory beforehand, so the first timed copy does not also
    // pay for first-touch page faults.
    std::vector<uint8_t> from(k_frame_bytes, 1), to(k_frame_bytes, 0);
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), k_frame_bytes);
        benchmark::DoNotOptimize(to.data());
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // Of 21 samples, index 10 has ten on either side, so placing that one element gives the median
    // without a full sort.
    std::nth_element(times.begin(), times.begin() + 10, times.end());
    return times[10];
}

void BM_PushVideo(benchmark::State& state) {
    const int32_t padding = static_cast<int32_t>(state.range(0));
    const int32_t channels = static_cast<int32_t>(state.range(1));
    // 25 frames per second, so each frame lasts 40 ms.
    session s(channels, k_ticks_per_second / 25);
    if (!s.ready) {
        state.SkipWithError("the plug-in did not start");
        return;
    }
    if (channels > 0) {  // let the clock pull audio once, so frames carry it
        s.editor.start_clock(tmPlayMode_Playing);
        // 60 ms is longer than one 40 ms frame. The clock is then stopped and its work waited for,
        // to keep it from running beside the timed pushes.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        s.editor.table().StopPlaybackClock(&s.editor.std_parms(), &s.editor.instance());
        s.editor.wait_for_work_idle(std::chrono::seconds(1));
    }
    // Summed by hand around the PushVideo call alone, so the counters leave out the cost of
    // pausing and resuming the benchmark's timer.
    double push_us = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The row length is 1920 * 4 = 7680 bytes, or 7936 with 256 bytes of padding.
        transmit_host::host_frame& frame = s.editor.make_frame(k_width, k_height, k_width * 4 + padding, n);
        const tmLabeledFrame record{reinterpret_cast<PPixHand>(&frame), {}};
        tmPushVideo push{};
        // The time moves on by one frame duration per push, so no two frames of a run share a
        // time.
        push.inTime = n * s.editor.frame_duration();
        push.inFrames = &record;
        push.inFrameCount = 1;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // SkipWithError does not leave the loop body: this iteration still releases its frame and
        // counts in `n`, and the loop ends afterwards.
        if (s.editor.table().PushVideo(&s.editor.std_parms(), &s.editor.instance(), &push) != 0)
            state.SkipWithError("PushVideo failed");
        push_us +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        s.editor.release_frames({&frame});
        ++n;
        state.ResumeTiming();
    }
    // Measured after the loop, outside the benchmark's timing. From here on `memcpy` names this
    // number within the function.
    const double memcpy = memcpy_us();
    state.counters["push_us"] = push_us / static_cast<double>(n);
    state.counters["memcpy_us"] = memcpy;
    state.counters["push_per_memcpy"] = push_us / static_cast<double>(n) / memcpy;
    // Counts picture bytes only, so padded and unpadded runs report comparable rates.
    state.SetBytesProcessed(static_cast<int64_t>(k_frame_bytes) * n);
}
BENCHMARK(BM_PushVideo)
    ->ArgNames({"row_padding", "audio_channels"})
    ->Args({0, 0})
    ->Args({256, 0})
    ->Args({0, 2})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Callback intervals over two seconds of playing at the given rate.
void BM_ClockJitter(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int64_t frame_duration = k_ticks_per_second / rate;
    session s(2, frame_duration);
    if (!s.ready) {
        state.SkipWithError("the plug-in did not start");
        return;
    }
    for (auto _ : state) {
        s.editor.start_clock(tmPlayMode_Playing);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        s.editor.table().StopPlaybackClock(&s.editor.std_parms(), &s.editor.instance());
        s.editor.wait_for_work_idle(std::chrono::seconds(1));
    }
    const auto times = s.editor.clock_callback_times();
    // The ideal interval: 40000 µs at 25 fps, about 16667 µs at 60.
    const double target_us = 1e6 / rate;
    double sum = 0.0, sum_sq = 0.0, worst = 0.0;
    // Starts at the second callback, as an interval needs two; with fewer, the sums stay 0.
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double interval = std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count();
        sum += interval;
        sum_sq += interval * interval;
        // The largest distance from the ideal interval, early or late, whereas the standard
        // deviation is taken around the measured mean.
        worst = std::max(worst, std::fabs(interval - target_us));
    }
    // There is one interval fewer than callbacks; the floor of 1 avoids a division by zero.
    const double count = static_cast<double>(times.size() > 1 ? times.size() - 1 : 1);
    const double mean = sum / count;
    state.counters["target_us"] = target_us;
    state.counters["mean_us"] = mean;
    // Mean of squares minus squared mean: intervals of 39000 and 41000 µs give 1,000,000, hence
    // 1000 µs. Rounding can push a tiny variance below zero, where sqrt would return NaN, so it is
    // clamped.
    state.counters["stddev_us"] = std::sqrt(std::max(0.0, sum_sq / count - mean * mean));
    state.counters["worst_dev_us"] = worst;
    state.counters["callbacks"] = static_cast<double>(times.size());
}
// One iteration is a full two-second run. With more, the pause between two runs could be counted
// as an interval.
BENCHMARK(BM_ClockJitter)
    ->ArgName("fps")
    ->Arg(25)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The plug-in writes its log into the product folder of HOME: keep it out of the user's.
    char home[] = "/tmp/tintara_transmit_bench_XXXXXX";
    // mkdtemp writes the final name into `home`, which must therefore be a writable array. HOME
    // has to change before the benchmarks load the plug-in.
    if (mkdtemp(home) != nullptr) setenv("HOME", home, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each session is local to its benchmark, so the plug-in has been shut down by the time the
    // folder is removed.
    std::filesystem::remove_all(home);
    return 0;
}
