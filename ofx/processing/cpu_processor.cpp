// The CPU back-end of the remote export: downscale and copy of float RGBA frames in host memory.
#include "ofx/processing/cpu_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel {

namespace {

uint8_t to_byte(float value) {
    // Truncated, not rounded; NaN becomes 0.
    return static_cast<uint8_t>(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f);
}

}  // namespace

CpuProcessor& CpuProcessor::get_cpu_processor() {
    static CpuProcessor s_proc;
    return s_proc;
}

void CpuProcessor::run_tintara(void*, const TintaraRun&, char*) {}

void CpuProcessor::run_compact(void*, const float* source, uint8_t* target, int w_small, int h_small,
                               int w_big, int h_big, char*) {
    if (!source || !target || w_small <= 0 || h_small <= 0 || w_big <= 0 || h_big <= 0) return;
    const float rx = static_cast<float>(w_big) / static_cast<float>(w_small);
    const float ry = static_cast<float>(h_big) / static_cast<float>(h_small);
    for (int y = 0; y < h_small; ++y) {
        // Clamped: with float ratios a position must still land inside the source.
        const int row = std::clamp(h_big - 1 - static_cast<int>(static_cast<float>(y) * ry), 0, h_big - 1);
        uint8_t* out = target + static_cast<size_t>(y) * static_cast<size_t>(w_small) * 4;
        for (int x = 0; x < w_small; ++x, out += 4) {
            const int column = std::min(static_cast<int>(static_cast<float>(x) * rx), w_big - 1);
            const float* pixel =
                source +
                (static_cast<size_t>(row) * static_cast<size_t>(w_big) + static_cast<size_t>(column)) * 4;
            out[0] = to_byte(pixel[0]);
            out[1] = to_byte(pixel[1]);
            out[2] = to_byte(pixel[2]);
            out[3] = 255;
        }
    }
}

void CpuProcessor::copy_in_out(void*, const float* source, float* output, int w, int h) {
    if (!source || !output || w <= 0 || h <= 0) return;
    std::memcpy(output, source, static_cast<size_t>(w) * static_cast<size_t>(h) * 4 * sizeof(float));
}

}  // namespace qel
