// Full colour-table builds: the default HDR and SDR lists, and a preset of very many stops.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel/common/tintara.h"
#include "qel/common/tintara_table.h"

namespace {

// Entry is float (four per table entry) or unsigned (one packed word per entry).
template <typename Entry, int PerEntry>
void table_build(benchmark::State& state) {
    qel::tintara engine;
    qel::tintara_settings settings;
    settings.mode = static_cast<int>(state.range(0));
    Entry table[qel::table_size * PerEntry];
    for (auto _ : state) {
        engine.process(settings, table);
        benchmark::DoNotOptimize(table);
        benchmark::ClobberMemory();
    }
}

// Stops at scattered positions with scattered colours, in the order a preset text might give them.
std::vector<qel::indicator_data> scattered_stops(std::int64_t count) {
    std::vector<qel::indicator_data> stops(static_cast<std::size_t>(count));
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    for (qel::indicator_data& stop : stops) {
        stop.pos = 100.0f * next();
        stop.rgba = {next(), next(), next(), 1.0f};
    }
    return stops;
}

// A table as it is built when such a preset is applied: from the list as read, not yet sorted.
void many_stops_table(benchmark::State& state) {
    const std::vector<qel::indicator_data> read = scattered_stops(state.range(0));
    qel::tintara_settings settings;
    settings.mode = static_cast<int>(state.range(1));
    std::vector<float> table(4 * qel::table_size);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<qel::indicator_data> stops = read;
        state.ResumeTiming();
        qel::process_tintara(stops, settings, table.data());
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(table_build<float, 4>)->Name("float_table/hdr")->Arg(1);
BENCHMARK(table_build<unsigned, 1>)->Name("packed_table/hdr")->Arg(1);
BENCHMARK(table_build<float, 4>)->Name("float_table/sdr")->Arg(0);
BENCHMARK(table_build<unsigned, 1>)->Name("packed_table/sdr")->Arg(0);
// 109,185 stops: what a preset text of 4 MiB holds; modes 0 and 1.
BENCHMARK(many_stops_table)
    ->Name("float_table/many_stops")
    ->ArgsProduct({{109185}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
