// Benchmark: 1920x1080 RGBA8 frames uploaded through the upload thread and read back through the download
// thread (frames per second and bytes per second), beside a memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <Metal/Metal.hpp>

#include <cstring>
#include <future>
#include <vector>

#include "kwel/system/headless_runtime.h"
#include "kwel/system/memory_pool.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/texture_transfers.h"

namespace sys = kwel::system;

namespace {

constexpr int k_width = 1920, k_height = 1080;
constexpr size_t k_frame_bytes = size_t(k_width) * k_height * 4;

// One frame up through the upload thread and back through the download thread; false on a short read-back.
bool round_trip(sys::headless_runtime& rt, const std::vector<uint8_t>& pixels) {
    std::promise<sys::texture> uploaded;
    sys::texture_transfers::texture_upload_desc u;
    u.desc.width = k_width;
    u.desc.height = k_height;
    u.desc.pixel_format = sys::texture::RGBA8Unorm;
    u.desc.data = pixels.data();
    u.desc.data_size = pixels.size();
    u.on_complete = [&](sys::texture_transfers::texture_upload_result r) { uploaded.set_value(r.texture); };
    while (!sys::texture_transfers::upload(u)) rt.end_frame();
    const sys::texture t = uploaded.get_future().get();
    std::promise<uint64_t> downloaded;
    sys::texture_transfers::texture_download_desc d;
    d.texture = t;
    d.on_complete = [&](sys::texture_transfers::texture_download_result r) {
        sys::memory_pool::ptr->free(r.pixels);
        downloaded.set_value(r.pixels.size);
    };
    while (!sys::texture_transfers::download(d)) rt.end_frame();
    const bool whole = downloaded.get_future().get() == k_frame_bytes;
    sys::resource_system::ptr->release(t);
    rt.end_frame();
    return whole;
}

void BM_UploadDownloadRoundTrip(benchmark::State& state) {
    sys::headless_runtime rt;  // with its transfer threads
    std::vector<uint8_t> pixels(k_frame_bytes);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 31);
    // A stream's first frames create what later frames reuse (a read-back buffer per download slot, the
    // pooled texture, the memory-pool block); two untimed rounds of the slots leave the steady cost timed.
    for (int i = 0; i < 2 * sys::texture_transfer_slots; ++i) round_trip(rt, pixels);
    for (auto _ : state) {
        if (!round_trip(rt, pixels)) state.SkipWithError("short read-back");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * k_frame_bytes));
}
BENCHMARK(BM_UploadDownloadRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes moved by two plain copies (there and back).
void BM_MemcpyRoundTrip(benchmark::State& state) {
    std::vector<uint8_t> a(k_frame_bytes, 1), b(k_frame_bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), k_frame_bytes);
        benchmark::ClobberMemory();
        std::memcpy(a.data(), b.data(), k_frame_bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * k_frame_bytes));
}
BENCHMARK(BM_MemcpyRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
