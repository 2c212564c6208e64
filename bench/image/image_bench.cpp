// Benchmarks of the image library on a 1920 x 1080 frame: conversion in eight slices against one slice on
// one thread (the ratio shows what the slicing buys), and the own TGA run-length writer and reader.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kwel/image/image.h"

namespace {

using kwel::image::image;
constexpr uint32_t W = 1920, H = 1080;

std::vector<unsigned char> frame(uint8_t channels) {
    std::vector<unsigned char> v(size_t{W} * H * channels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>((i * 31) >> 5);
    return v;
}

// The preset editor's case: 4 to 4 channels with the rows reversed.
void convert_flip_eight_slices(benchmark::State& state) {
    const auto src = frame(4);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        image::convert<unsigned char, unsigned char>(W, H, src.data(), 4, dst.data(), 4, true, false);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(convert_flip_eight_slices)->UseRealTime()->Unit(benchmark::kMillisecond);

void convert_flip_one_slice(benchmark::State& state) {
    const auto src = frame(4);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        image::convert_image_parallel<unsigned char, unsigned char>(W, H, src.data(), 4, dst.data(), 4, 0,
                                                                    W * H, true, false);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(convert_flip_one_slice)->UseRealTime()->Unit(benchmark::kMillisecond);

// RGB to RGBA through the vImage stand-in (one thread) against the same conversion with a flag set (slices).
void widen_rgb_to_rgba(benchmark::State& state) {
    const auto src = frame(3);
    std::vector<unsigned char> dst(size_t{W} * H * 4);
    const bool sliced = state.range(0) != 0;
    for (auto _ : state) {
        image::convert<unsigned char, unsigned char>(W, H, src.data(), 3, dst.data(), 4, sliced, false);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(widen_rgb_to_rgba)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void tga_write_and_read(benchmark::State& state) {
    auto pixels = frame(3);
    image img(W, H, 3, pixels.data(), true);
    const std::string path = "/tmp/kwel_image_bench_" + std::to_string(::getpid()) + ".tga";
    for (auto _ : state) {
        img.save(path, kwel::image::ImageFileFormat::tga, false, false);
        image back(1, 1, 3, glm::vec3(0));
        back.load(path, kwel::image::ImageFileFormat::tga);
        benchmark::DoNotOptimize(back.get_pixels());
    }
    std::remove(path.c_str());
}
BENCHMARK(tga_write_and_read)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
