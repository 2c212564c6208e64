// Trilinear LUT look-up of a 1920x1080 8-bit frame through a 33-point LUT, and CPU colour coding of a
// 1920x1080 float frame, each beside a memcpy of the same frame in the same run (compare the times).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kwel/color/lut.h"
#include "qel/common/tintara.h"

namespace {

// Measures the LUT mapping and process_buffer against plain copies of equally large frames. Each
// benchmark builds its source, destination and any table or preset before the timed loop, so only
// the copy or conversion is timed. All byte rates count source bytes, which lets a conversion be
// read directly against its memcpy.
constexpr int k_w = 1920, k_h = 1080;

template <typename T>
std::vector<T> random_frame(std::size_t elements) {
    std::mt19937 rng(1);
    std::vector<T> v(elements);
    for (auto& x : v) {
        // Floats run from 0 up to 1; bytes take the generator's low eight bits, 0 to 255, as the
        // standard integer distribution is not defined for byte types.
        if constexpr (std::is_same_v<T, float>)
            x = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        else
            x = static_cast<T>(rng() & 0xFF);
    }
    return v;
}

void memcpy_rgb8(benchmark::State& state) {
    const auto src = random_frame<std::uint8_t>(static_cast<std::size_t>(k_w) * k_h * 3);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        // Exposing the pointer and then clobbering memory makes the copied bytes count as read;
        // without the pair the compiler could drop the copy.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(memcpy_rgb8)->Unit(benchmark::kMillisecond);

void trilinear_lut_33_rgb8(benchmark::State& state) {
    kwel::color::lut table;
    table.create_identity(33);
    for (auto& v : table.table) v = std::sqrt(v);  // a non-identity curve
    const auto src = random_frame<std::uint8_t>(static_cast<std::size_t>(k_w) * k_h * 3);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        // One call maps one RGB pixel, 2,073,600 per iteration; the size is a multiple of 3, so i
        // + 2 stays in range.
        for (std::size_t i = 0; i < src.size(); i += 3)
            table.get_mapping_8_3d(src[i], src[i + 1], src[i + 2], dst[i], dst[i + 1], dst[i + 2]);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(trilinear_lut_33_rgb8)->Unit(benchmark::kMillisecond);

void memcpy_rgba_f32(benchmark::State& state) {
    const auto src = random_frame<float>(static_cast<std::size_t>(k_w) * k_h * 4);
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // size() counts floats: 8,294,400 of them make 33,177,600 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size() * sizeof(float)));
}
BENCHMARK(memcpy_rgba_f32)->Unit(benchmark::kMillisecond);

void process_buffer_rgba_f32(benchmark::State& state) {
    qel::tintara engine;
    // process_buffer takes the preset as text, so whatever it does with that text counts in each
    // iteration, but writing it does not.
    const std::string preset = engine.serialize(qel::tintara_settings{});
    const auto src = random_frame<float>(static_cast<std::size_t>(k_w) * k_h * 4);
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        qel::tintara::process_buffer(preset, src.data(), dst.data(), k_w, k_h, 4, qel::tintara::f32);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size() * sizeof(float)));
}
BENCHMARK(process_buffer_rgba_f32)->Unit(benchmark::kMillisecond);

}  // namespace
