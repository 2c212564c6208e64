// Process CPU per 1920x1080 float frame of the OpenCL colour coding and downscale on PoCL, each against one
// plain C++ loop, as ratios in one run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "kernel_check.h"
#include "kwel/core/command_line.h"
#include "ocl_env.h"
#include "ofx/processing/metal_kernels.h"
#include "ofx/processing/opencl_processor.h"

namespace {

constexpr int k_width = 1920;
constexpr int k_height = 1080;
// Seven is odd, so the sorted rounds have one middle entry. Each path is timed over 7 x 20 = 140
// frames.
constexpr int k_rounds = 7;
constexpr int k_frames_per_round = 20;
// 2,073,600 source pixels. The braces accept the int because it is a constant that a double holds
// exactly, and the product is then computed in double.
constexpr double k_pixels = double{k_width} * k_height;

// CPU seconds of every thread of this process, PoCL's workers included.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The median over rounds of process CPU milliseconds per frame.
double cpu_ms_per_frame(const std::function<void()>& frame) {
    std::vector<double> rounds;
    for (int round = 0; round < k_rounds; ++round) {
        // Only the difference between two readings counts, so setup done before a round is not
        // charged to it.
        const double start = process_cpu_seconds();
        for (int i = 0; i < k_frames_per_round; ++i) frame();
        // Seconds become milliseconds, then a per-frame share: 0.05 s over 20 frames gives 2.5 ms.
        rounds.push_back((process_cpu_seconds() - start) * 1e3 / k_frames_per_round);
    }
    std::sort(rounds.begin(), rounds.end());
    // Index 7 / 2 = 3 is the fourth of seven sorted values, so one disturbed round at either end
    // does not move the result.
    return rounds[rounds.size() / 2];
}

// Measures both paths of one kernel and prints their figures per source frame and their ratio.
void compare(const char* name, const std::function<void()>& opencl_frame,
             const std::function<void()>& loop_frame) {
    // The paths run one after the other, never together, because the process clock would charge
    // the CPU of both to each.
    const double opencl_ms = cpu_ms_per_frame(opencl_frame);
    const double loop_ms = cpu_ms_per_frame(loop_frame);
    std::printf("%s\n", name);
    // Milliseconds times 1e6 are nanoseconds, so 2.0736 ms per frame reads as 1.00 ns per pixel.
    // The divisor stays the full source frame even when the target is smaller.
    std::printf("  OpenCL on PoCL   %8.3f ms  %6.2f ns/source pixel\n", opencl_ms,
                opencl_ms * 1e6 / k_pixels);
    std::printf("  C++ loop, 1 core %8.3f ms  %6.2f ns/source pixel\n", loop_ms, loop_ms * 1e6 / k_pixels);
    // Below 1 means OpenCL used less CPU than the loop: 2 ms against 8 ms prints 0.250.
    std::printf("  OpenCL / C++ loop = %.3f (target <= 0.5)\n", opencl_ms / loop_ms);
}

}  // namespace

int main(int argc, char** argv) {
    namespace cl = kwel::core::command_line;
    const cl::arguments args(argv + 1, argv + argc);
    if (cl::wants_help(args))
        return cl::print_command_help("coding_cpu_bench",
                                      {"", "",
                                       "Process CPU per frame of the OpenCL coding and downscale on PoCL "
                                       "beside a plain C++ loop; takes no arguments."});
    if (!args.empty()) return cl::usage_error("coding_cpu_bench", "unknown argument " + args[0]);
    ocl_env env;
    if (!env.failure().empty()) {
        std::fprintf(stderr, "no OpenCL device: %s\n", env.failure().c_str());
        return 1;
    }
    // Both paths read this frame, table and strip, so the ratio compares work on equal input.
    const test_frame frame = make_test_frame(k_width, k_height, 1);
    const auto table = make_test_table();
    // The render paths' strip: int(w * 0.04) x int(h * 0.92) at column int(w * 0.045), row int(h * 0.04).
    const int sx = static_cast<int>(k_width * 0.045f), sy = static_cast<int>(k_height * 0.04f);
    // 76.8 becomes 76 and 993.6 becomes 993, so the strip covers columns 86 to 161 and rows 43 to
    // 1035, inside the frame.
    const int sw = static_cast<int>(k_width * 0.04f), sh = static_cast<int>(k_height * 0.92f);
    const auto strip = make_test_strip(sw, sh, 2);

    float* source = as_frame(env.buffer(frame.bytes(), frame.pixels.data()));
    float* output = as_frame(env.buffer(frame.bytes()));
    qel::OpenCLProcessor processor;
    // Starts as an empty string, so a non-zero first character is the sign of failure tested
    // below.
    char error[qel::k_error_buffer_size] = {};
    const auto opencl_coding = [&] {
        processor.run_tintara(env.queue(),
                              {.source = source,
                               .output = output,
                               .width = k_width,
                               .height = k_height,
                               .table = table.data(),
                               .strip = {.pixels = strip.data(), .x = sx, .y = sy, .width = sw, .height = sh},
                               .opacity = 0.5f},
                              error);
        // Finishing is part of the frame, so the CPU it takes is counted in the round that queued
        // the work.
        env.finish();
    };
    opencl_coding();  // builds the program and the buffers: not part of the steady state
    if (error[0]) {
        std::fprintf(stderr, "OpenCL colour coding failed: %s\n", error);
        return 1;
    }

    std::vector<float> loop_output(frame.pixels.size());
    // Must stay in step with the arguments of opencl_coding: same size, opacity 0.5 and strip
    // rectangle, or the two paths would no longer do the same work.
    const qel::TintaraKernelValues values{k_width, k_height, 0.5f, true, sx, sy, sw, sh, 0};
    const auto loop_coding = [&] {
        for (uint32_t y = 0; y < values.h; ++y) {
            qel::tintara_kernel_row(frame.pixels.data(), loop_output.data(), table.data(), strip.data(),
                                    values, 0, values.w, y);
        }
    };
    std::printf("%dx%d float, process CPU per frame (median of %d rounds of %d frames)\n", k_width, k_height,
                k_rounds, k_frames_per_round);
    compare("colour coding", opencl_coding, loop_coding);

    // The remote export's downscale of the same frame at each quality, read back into host memory.
    for (const int shift : {0, 1, 2}) {
        // Each shift halves both sides: 1920x1080, 960x540, then 480x270. The last two fields keep
        // the source size.
        const qel::CompactKernelValues sizes{uint32_t{k_width} >> shift, uint32_t{k_height} >> shift, k_width,
                                             k_height};
        // Four bytes per target pixel, 518,400 bytes at 480x270. Starting with size_t keeps the
        // whole product in that type. Both paths write into this one buffer in turn.
        std::vector<uint8_t> target(size_t{sizes.w_small} * sizes.h_small * 4);
        const auto opencl_compact = [&] {
            processor.run_compact(env.queue(), source, target.data(), static_cast<int>(sizes.w_small),
                                  static_cast<int>(sizes.h_small), k_width, k_height, error);
        };
        // One unmeasured run per size keeps first-use work out of the rounds and lets a failure
        // stop the program before figures for this size are printed.
        opencl_compact();
        if (error[0]) {
            std::fprintf(stderr, "OpenCL downscale failed: %s\n", error);
            return 1;
        }
        const auto loop_compact = [&] {
            for (uint32_t y = 0; y < sizes.h_small; ++y)
                qel::compact_kernel_row(frame.pixels.data(), target.data(), sizes, 0, sizes.w_small, y);
        };
        char name[64];
        std::snprintf(name, sizeof(name), "downscale to %ux%u", sizes.w_small, sizes.h_small);
        compare(name, opencl_compact, loop_compact);
    }
    // Released by hand while env, whose queue the processor was given, is still alive.
    processor.release();
    return 0;
}
