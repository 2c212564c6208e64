// Full colour-table builds from the default HDR list (the costliest case) and the default SDR list.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK(table_build<float, 4>)->Name("float_table/hdr")->Arg(1);
BENCHMARK(table_build<unsigned, 1>)->Name("packed_table/hdr")->Arg(1);
BENCHMARK(table_build<float, 4>)->Name("float_table/sdr")->Arg(0);
BENCHMARK(table_build<unsigned, 1>)->Name("packed_table/sdr")->Arg(0);
