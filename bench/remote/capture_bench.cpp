// Benchmark: one screen-capture pass of a 1920 x 1080 display (MIT-SHM and plain image requests, on private
// Xvfb servers) and the RGBA conversion alone, with each as a ratio to a memcpy of the frame from the same
// run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "remote/capture_conversion.h"
#include "remote/screen_capture_source.h"
#include "tests/support/private_xvfb.h"

namespace {

constexpr int k_width = 1920;
constexpr int k_height = 1080;
// Widening the first factor makes the whole product std::size_t: 1920 * 1080 * 4 = 8,294,400
// bytes.
constexpr std::size_t k_frame_bytes = std::size_t{k_width} * k_height * 4;

// Both names are filled in by main before any benchmark runs; capture_passes takes an empty one to
// mean that its server did not start.
std::string shm_display;
std::string plain_display;

// Hands out one buffer again and again.
class reusing_pool : public kwel::network::memory_pool {
public:
    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char**, std::size_t,
                bool) override {
        // Only the first pass allocates: later requests of the same size leave the buffer and its
        // address as they are, so the timed loop pays for no allocation.
        buffer.resize(pixel_bytes);
        *pixels = buffer.data();
        return 0;
    }
    void finalize(int, const kwel::network::image_header&) override {
        benchmark::DoNotOptimize(buffer.data());
    }
    void cancel(int) override {}
    std::vector<uint8_t> buffer;
};

void BM_memcpy_frame(benchmark::State& state) {
    // Filling both vectors writes their pages before the timing starts, so first-touch page faults
    // stay out of the loop.
    std::vector<uint8_t> source(k_frame_bytes, 1), destination(k_frame_bytes, 0);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), k_frame_bytes);
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler treat the copied bytes as read, so it can't drop a copy whose result
        // goes unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_frame_bytes));
}

void BM_convert_frame(benchmark::State& state) {
    std::vector<uint8_t> source(k_frame_bytes, 1), destination(k_frame_bytes, 0);
    // A row is 1920 * 4 = 7680 bytes with no padding, so 1080 rows span exactly the k_frame_bytes
    // allocated above.
    const kwel::platform::screencapture::image_view view{source.data(), k_width, k_height,
                                                         k_width * 4,   4,       false};
    for (auto _ : state) {
        qel::convert_capture_to_rgba(view, destination.data());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_frame_bytes));
}

void capture_passes(benchmark::State& state, const std::string& display) {
    if (display.empty()) {
        state.SkipWithError("Xvfb could not start");
        return;
    }
    // Must come before the source connects. The variable is process-wide, so each capture
    // benchmark overwrites what the previous one set.
    setenv("DISPLAY", display.c_str(), 1);
    // Declared before the source, so it is destroyed after it.
    reusing_pool pool;
    qel::ScreenCaptureSource source(pool);
    const auto settings = source.current_settings();
    if (!source.capture_once(settings)) {  // opens the connection outside the timing
        state.SkipWithError("capture failed");
        return;
    }
    for (auto _ : state) {
        if (!source.capture_once(settings)) state.SkipWithError("capture failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_frame_bytes));
}

void BM_capture_pass_shm(benchmark::State& state) {
    capture_passes(state, shm_display);
}
void BM_capture_pass_plain(benchmark::State& state) {
    capture_passes(state, plain_display);
}

// UseRealTime also appends "/real_time" to the reported name, which main's lookups rely on. Wall
// time counts the waits for the X server, a separate process whose CPU time this one is not
// charged for.
BENCHMARK(BM_memcpy_frame)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convert_frame)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_capture_pass_shm)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_capture_pass_plain)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each run's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregates and failed runs are left out; if a name is reported again, its last time stays.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // Keyed by full name, suffix included; the values are in each benchmark's own unit, here
    // milliseconds.
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string screen = std::to_string(k_width) + "x" + std::to_string(k_height) + "x24";
    // Both servers are locals of main, so they outlive every benchmark run below.
    test_support::private_xvfb shm_server({"-screen", "0", screen});
    // Turning the extension off on this server is what leaves the source with plain image
    // requests.
    test_support::private_xvfb plain_server({"-screen", "0", screen, "-extension", "MIT-SHM"});
    shm_display = shm_server.display();
    plain_display = plain_server.display();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Without a memcpy time, for example when a filter excluded it, no ratios are printed.
    const auto base = reporter.times.find("BM_memcpy_frame/real_time");
    if (base != reporter.times.end()) {
        std::printf(
            "\n1920 x 1080 frame, time relative to memcpy of the frame (routine time / memcpy time):\n");
        for (const char* name : {"BM_convert_frame", "BM_capture_pass_shm", "BM_capture_pass_plain"}) {
            const auto it = reporter.times.find(std::string(name) + "/real_time");
            // Filtered-out or failed benchmarks have no entry and get no row.
            if (it == reporter.times.end()) continue;
            // name + 3 skips "BM_". With memcpy at 2 ms and a pass at 5 ms, the row shows 2.50x
            // and 1000 / 5 = 200.0 passes per second.
            std::printf("  %-22s %6.2fx  (%.1f passes per second)\n", name + 3, it->second / base->second,
                        1000.0 / it->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
