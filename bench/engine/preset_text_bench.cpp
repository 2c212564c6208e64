// Preset text of minimal stops ({"rgba":{}} repeated) of 1, 2 and 4 MiB: reading it, writing the list back,
// and the peak resident growth of each, which should follow the size of the text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "qel/common/tintara.h"

namespace {

// The minimal stops that fill `bytes` of preset text.
std::string minimal_stops(std::size_t bytes) {
    std::string text = R"({"custom_min_rgba": {}, "custom_max_rgba": {}, "ranges": [{"rgba":{}})";
    text.reserve(bytes);
    while (text.size() + 14 <= bytes) text += R"(,{"rgba":{}})";
    return text + "]}";
}

// A "Vm..." field of this process's status in KiB.
long long status_kib(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    const std::string format = std::string(field) + ": %lld kB";
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, format.c_str(), &kib) == 1) break;
    std::fclose(status);
    return kib;
}

// Sets the peak resident size back to the present one; the resident size now.
long long reset_peak() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    return status_kib("VmRSS");
}

void read_minimal_stops(benchmark::State& state) {
    const std::string text = minimal_stops(static_cast<std::size_t>(state.range(0)) << 20);
    long long growth = 0;
    std::size_t stops = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qel::tintara engine;
        qel::tintara_settings settings;
        const long long before = reset_peak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.deserialize(text, settings));
        state.PauseTiming();
        growth = std::max(growth, status_kib("VmHWM") - before);
        stops = engine.indicators.size();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
    state.counters["stops"] = static_cast<double>(stops);
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
    state.counters["growth_per_text_byte"] =
        static_cast<double>(growth) * 1024.0 / static_cast<double>(text.size());
}

void write_minimal_stops(benchmark::State& state) {
    const std::string text = minimal_stops(static_cast<std::size_t>(state.range(0)) << 20);
    qel::tintara engine;
    qel::tintara_settings settings;
    engine.deserialize(text, settings);
    long long growth = 0;
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long long before = reset_peak();
        state.ResumeTiming();
        const std::string out = engine.serialize(settings);
        state.PauseTiming();
        growth = std::max(growth, status_kib("VmHWM") - before);
        written = out.size();
        state.ResumeTiming();
    }
    state.counters["written_MiB"] = static_cast<double>(written) / (1 << 20);
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}

}  // namespace

BENCHMARK(read_minimal_stops)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(write_minimal_stops)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
