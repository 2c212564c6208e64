// Benchmarks: main-thread queue enqueue and drain, texture-pool get and release.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include <Metal/Metal.hpp>

#include "kwel/system/headless_runtime.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"

namespace sys = kwel::system;

namespace {

// Fill the main queue with a batch of tasks from this thread, then drain it as the shell does per frame.
void BM_MainQueueEnqueueDrain(benchmark::State& state) {
    sys::task_manager tasks;
    tasks.start(0);
    const int batch = static_cast<int>(state.range(0));
    int64_t runs = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) tasks.enqueue_main_thread("bench", [&runs] { ++runs; });
        tasks.process_main_thread_queue();
    }
    benchmark::DoNotOptimize(runs);
    state.SetItemsProcessed(state.iterations() * batch);
    tasks.stop();
}
BENCHMARK(BM_MainQueueEnqueueDrain)->Arg(1)->Arg(64)->Arg(512);

// Producers on other threads feeding the main queue while the main thread drains.
void BM_MainQueueContended(benchmark::State& state) {
    sys::task_manager tasks;
    tasks.start(0);
    const int producers = static_cast<int>(state.range(0));
    constexpr int per_producer = 256;
    int64_t runs = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < per_producer; ++i)
                    while (!tasks.enqueue_main_thread("bench", [&runs] { ++runs; }))
                        std::this_thread::yield();
            });
        while (runs < static_cast<int64_t>(producers) * per_producer) {
            tasks.process_main_thread_queue();
            std::this_thread::yield();  // the shell drains once per frame, not in a tight loop
        }
        for (auto& t : threads) t.join();
        runs = 0;
    }
    state.SetItemsProcessed(state.iterations() * producers * per_producer);
    tasks.stop();
}
BENCHMARK(BM_MainQueueContended)->Arg(1)->Arg(4)->UseRealTime();

// Take a pooled 1920 x 1080 texture and give it back, as the upload path does per frame.
void BM_TexturePoolGetRelease(benchmark::State& state) {
    NS::AutoreleasePool* autorelease = NS::AutoreleasePool::alloc()->init();
    sys::headless_runtime runtime(sys::system_desc{}, false);
    sys::resource_system* registry = sys::resource_system::ptr;
    sys::texture_pool* pool = sys::texture_pool::ptr;

    const int held = static_cast<int>(state.range(0));
    const sys::texture_desc desc{.width = 1920, .height = 1080, .pooled = true};
    std::vector<sys::texture> textures;
    for (int i = 0; i < held; ++i) textures.push_back(registry->new_texture(desc));
    for (const sys::texture t : textures) registry->release(t);
    const uint64_t key = sys::texture_pool::get_texture_bits(desc);
    for (auto _ : state) {
        const sys::texture t = pool->get_texture(key);
        benchmark::DoNotOptimize(t);
        registry->release(t);
    }
    state.SetItemsProcessed(state.iterations());
    autorelease->drain();
}
BENCHMARK(BM_TexturePoolGetRelease)->Arg(1)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
