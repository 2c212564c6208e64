// Benchmark: memcpy_mt, memcpy_sse2 and memcpy_mt_sse2 against memcpy for 8 MB and 66 MB buffers, then
// each one's speed as a ratio to memcpy from the same run (above 1: faster than memcpy).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kwel/core/memcpy_mt.h"

namespace core = kwel::core;

namespace {

// Times four copy routines through one shared loop, then prints how they compare. run_copy takes
// the routine as a callable, and sizes gives every registration the same buffer sizes and
// wall-clock timing. The reporter stores each time under the benchmark's name, and main rebuilds
// those names to find the times, so function names, sizes and look-up strings must change
// together.
constexpr int64_t k_sizes[] = {8 << 20, 66 << 20};

uint32_t threads() {
    return std::thread::hardware_concurrency();
}

template <typename Copy>
void run_copy(benchmark::State& state, Copy copy) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // Filling both buffers writes to every page before timing starts, which keeps first-touch page
    // faults out of the result.
    std::vector<uint8_t> source(size, 1), destination(size, 0);
    for (auto _ : state) {
        copy(destination.data(), source.data(), size);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_memcpy(benchmark::State& s) {
    run_copy(s, [](uint8_t* d, const uint8_t* src, std::size_t n) { std::memcpy(d, src, n); });
}
void BM_memcpy_mt(benchmark::State& s) {
    run_copy(s, [](uint8_t* d, const uint8_t* src, std::size_t n) {
        core::utils::memcpy_mt(d, src, n, threads());
    });
}
void BM_memcpy_sse2(benchmark::State& s) {
    run_copy(s, core::memcpy_sse2);
}
void BM_memcpy_mt_sse2(benchmark::State& s) {
    run_copy(s, [](uint8_t* d, const uint8_t* src, std::size_t n) {
        core::utils::memcpy_mt_sse2(d, src, n, threads());
    });
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int64_t size : k_sizes) b->Arg(size);
    // CPU time of the calling thread would miss work done on other threads; real time also adds
    // the /real_time suffix that main looks up.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_memcpy)->Apply(sizes);
BENCHMARK(BM_memcpy_mt)->Apply(sizes);
BENCHMARK(BM_memcpy_sse2)->Apply(sizes);
BENCHMARK(BM_memcpy_mt_sse2)->Apply(sizes);

// Prints as usual and keeps each run's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates such as means are left out; under repetitions the last run of a name replaces
        // the earlier ones.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nspeed relative to memcpy (memcpy time / routine time), %u hardware threads:\n", threads());
    for (const int64_t size : k_sizes) {
        // The full key is, for example, BM_memcpy/8388608/real_time.
        const std::string arg = "/" + std::to_string(size) + "/real_time";
        const auto base = reporter.times.find("BM_memcpy" + arg);
        // A command-line filter can leave memcpy out, and without its time this size has no ratio.
        if (base == reporter.times.end()) continue;
        std::printf("  %3lld MB:", static_cast<long long>(size >> 20));
        for (const char* name : {"BM_memcpy_mt", "BM_memcpy_sse2", "BM_memcpy_mt_sse2"}) {
            const auto it = reporter.times.find(name + arg);
            // name + 3 skips BM_; 4 ms for memcpy against 2 ms here prints 2.00x.
            if (it != reporter.times.end()) std::printf("  %s %.2fx", name + 3, base->second / it->second);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
