// LUT export of the default preset: ".cube" at the plug-in's default size 64 and ".vlt" (17 points).
#include <benchmark/benchmark.h>

#include "qel/common/tintara.h"

namespace {

// Times the two LUT text writers and a preset round trip, all from default settings and with one
// engine kept across the iterations. DoNotOptimize takes each result so that the call is not
// discarded.
void cube_text(benchmark::State& state) {
    qel::tintara engine;
    const qel::tintara_settings settings;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(engine.generate_lut_cube(settings, n));
    // Counts LUT entries: 4,913 per iteration for size 17 and 262,144 for 64.
    state.SetItemsProcessed(state.iterations() * n * n * n);
}

void vlt_text(benchmark::State& state) {
    qel::tintara engine;
    const qel::tintara_settings settings;
    for (auto _ : state) benchmark::DoNotOptimize(engine.generate_lut_vlt(settings, 17));
    state.SetItemsProcessed(state.iterations() * 17 * 17 * 17);
}

void preset_text_round_trip(benchmark::State& state) {
    qel::tintara engine;
    qel::tintara_settings settings;
    // The same settings object serves every iteration, as source of the text and as argument to
    // deserialize.
    for (auto _ : state) benchmark::DoNotOptimize(engine.deserialize(engine.serialize(settings), settings));
}

}  // namespace

BENCHMARK(cube_text)->Arg(17)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(vlt_text)->Unit(benchmark::kMillisecond);
BENCHMARK(preset_text_round_trip)->Unit(benchmark::kMicrosecond);
