// Steady-state colour coding of one float frame per iteration, in ms per frame, on each back-end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kernel_check.h"
#include "metal_env.h"
#include "ocl_env.h"
#include "ofx/processing/metal_kernels.h"
#include "ofx/processing/metal_processor.h"
#include "ofx/processing/opencl_processor.h"

namespace {

// The render paths' strip: int(w * 0.04) x int(h * 0.92) at column int(w * 0.045), row int(h * 0.04).
struct strip_place {
    int x, y, w, h;
    // Truncates like the casts it mirrors: a 3840x2160 frame gives column 172, row 86, width 153
    // and height 1987.
    explicit strip_place(int fw, int fh)
        : x(static_cast<int>(fw * 0.045f)),
          y(static_cast<int>(fh * 0.04f)),
          w(static_cast<int>(fw * 0.04f)),
          h(static_cast<int>(fh * 0.92f)) {}
};

// One back-end's device, queue and frame buffers, and its processor.
template <typename Env, typename Processor>
void run_backend(benchmark::State& state) {
    // The two values of each Args pair in the registrations below, width first.
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // Env has to offer failure, buffer, queue and finish, and Processor run_tintara and release;
    // any pair that does can be measured here.
    Env env;
    if (!env.failure().empty()) {
        // Marks this benchmark as failed with the reason and leaves before the timed loop; the
        // other benchmarks still run.
        state.SkipWithError(env.failure().c_str());
        return;
    }
    const test_frame frame = make_test_frame(w, h, 1);
    const auto table = make_test_table();
    const strip_place place(w, h);
    const auto strip = make_test_strip(place.w, place.h, 2);
    float* source = as_frame(env.buffer(frame.bytes(), frame.pixels.data()));
    float* output = as_frame(env.buffer(frame.bytes()));
    Processor processor;
    char error[qel::k_error_buffer_size] = {};
    const auto render = [&] {
        processor.run_tintara(
            env.queue(),
            {.source = source,
             .output = output,
             .width = w,
             .height = h,
             .table = table.data(),
             .strip =
                 {.pixels = strip.data(), .x = place.x, .y = place.y, .width = place.w, .height = place.h},
             .opacity = 0.5f},
            error);
        // Inside the timed iteration, so the wait for the frame counts towards its time.
        env.finish();
    };
    render();  // builds the kernels and makes the buffers: not part of the steady state
    for (auto _ : state) render();
    // Looked at once after the loop, which keeps the check out of the timed part. A message left
    // in the buffer turns the result into an error instead of a figure.
    if (error[0]) state.SkipWithError(error);
    processor.release();
}

void BM_OpenCL(benchmark::State& state) {
    run_backend<ocl_env, qel::OpenCLProcessor>(state);
}
// Shares its whole body with BM_OpenCL; only the environment and processor types differ, so the
// two rows are directly comparable.
void BM_MetalStandIn(benchmark::State& state) {
    run_backend<metal_env, qel::MetalProcessor>(state);
}

// The same arithmetic as one plain loop on one thread.
void BM_CppLoop(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const test_frame frame = make_test_frame(w, h, 1);
    const auto table = make_test_table();
    const strip_place place(w, h);
    const auto strip = make_test_strip(place.w, place.h, 2);
    // The vector's zero fill touches its memory before timing starts, so the first iteration does
    // not pay for that.
    std::vector<float> output(frame.pixels.size());
    // The casts are required: brace initialisation rejects a non-constant int where an unsigned
    // field is expected.
    const qel::TintaraKernelValues values{static_cast<uint32_t>(w),
                                          static_cast<uint32_t>(h),
                                          0.5f,
                                          true,
                                          place.x,
                                          place.y,
                                          place.w,
                                          place.h,
                                          0};
    for (auto _ : state) {
        for (uint32_t y = 0; y < values.h; ++y) {
            qel::tintara_kernel_row(frame.pixels.data(), output.data(), table.data(), strip.data(), values, 0,
                                    values.w, y);
        }
        // Nothing reads the output afterwards, so this keeps the compiler from treating the loop's
        // work as dead and removing it.
        benchmark::DoNotOptimize(output.data());
    }
}

}  // namespace

// UseRealTime goes by wall time. The default is the CPU time of the benchmark's own thread, which
// would miss work done on other threads or a device.
BENCHMARK(BM_OpenCL)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MetalStandIn)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CppLoop)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
