// The Metal kernels' arithmetic as C++, operation for operation as MetalKernel_code writes it.
// Built without floating-point contraction, like the OpenCL text, so every product is rounded on its own.
#include "ofx/processing/metal_kernels.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Computes on the CPU, a stretch of one row at a time, what the Metal kernels compute per work
// item. In tintara_kernel_row a pixel becomes one level, the level picks a table entry, and that
// colour is blended over the pixel unless the strip covers it. compact_kernel_row finds the source
// pixel for each target pixel and rounds its channels to bytes. The functions keep no state and
// write only the items they are given, so separate stretches can run in any order.
float level(float r, float g, float b, int32_t mode) {
    if (mode != 2 && mode != 3) return 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float cmax = std::fmax(r, std::fmax(g, b));
    const float cmin = std::fmin(r, std::fmin(g, b));
    const float d = cmax - cmin;
    const float l = (cmax + cmin) * 0.5f;
    // Equal channels leave here because black and white would make the mode 3 divisor 0, and 0 / 0
    // is NaN.
    if (d == 0.0f) return 0.0f;
    if (mode == 2) return l > 0.5f ? d / (cmax + cmin) : d / (2.0f - cmax - cmin);
    // For 0.8, 0.4, 0.2, d is 0.6 and l is 0.5, so the result is 0.6. Channels above 1 can still
    // bring the divisor to 0: extremes of 1.5 and 0.5 give infinity, which the caller's clamp
    // turns into the last table entry.
    return d / (1.0f - std::fabs(2.0f * l - 1.0f));
}

// Adding 0.5 before the cast rounds to nearest, so 0.5 becomes 128. NaN leaves fmax as 0, which
// keeps the cast defined.
uint8_t to_byte(float value) {
    return static_cast<uint8_t>(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f + 0.5f);
}

}  // namespace

void tintara_kernel_row(const float* input, float* output, const uint32_t* lut, const uint8_t* scale,
                        const TintaraKernelValues& values, uint32_t x0, uint32_t x1, uint32_t y) {
    if (y >= values.h) return;
    const float k = 1.0f / 255.0f;
    const float t = values.transp;
    // As in the Metal text, the position is compared unsigned. An x of -1 becomes 4294967295,
    // which no column reaches, so such a strip is left out altogether and not cut at the edge.
    const uint32_t sx = static_cast<uint32_t>(values.scale_x);
    const uint32_t sy = static_cast<uint32_t>(values.scale_y);
    const uint32_t sw = static_cast<uint32_t>(values.scale_w);
    const uint32_t sh = static_cast<uint32_t>(values.scale_h);
    const bool strip_row = values.scale && scale && y >= sy && y < sy + sh;
    // The range comes in whole threadgroups, so the last one is cut at the frame width here.
    for (uint32_t x = x0; x < std::min(x1, values.w); ++x) {
        const uint64_t index = (uint64_t{y} * values.w + x) * 4;
        float* out = output + index;
        if (strip_row && x >= sx && x < sx + sw) {
            // The strip pixel replaces the blend, its alpha included.
            const uint64_t row = uint64_t{sh} - uint64_t{y - sy} - 1;
            // The strip is read bottom row first: with a height of 20, the frame row at sy takes
            // strip row 19 and the row at sy + 19 takes strip row 0.
            const uint64_t s = 4 * (uint64_t{x - sx} + row * uint64_t{sw});
            for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(scale[s + c]) / 255.0f;
            continue;
        }
        const float r = input[index + 0];
        const float g = input[index + 1];
        const float b = input[index + 2];
        // Clamped in float first: +inf takes the last entry, NaN the first.
        const float v = level(r, g, b, values.processing_mode);
        // Truncated after the clamp, so the index stays within 0 to 1023: a level of 0.5 gives
        // 511.5 and picks entry 511.
        const int i = static_cast<int>(std::fmin(std::fmax(v * 1023.0f, 0.0f), 1023.0f));
        // An entry holds red in its top byte, then green, blue and alpha: 0xFF800080 is red 255,
        // green 128, blue 0, alpha 128.
        const uint32_t e = lut[i];
        const float cr = static_cast<float>((e >> 24) & 255u) * k;
        const float cg = static_cast<float>((e >> 16) & 255u) * k;
        const float cb = static_cast<float>((e >> 8) & 255u) * k;
        const float a = static_cast<float>(e & 255u) * k;
        // The table colour weighs t * a and the source the rest: with t 0.5, a 1, cr 1 and r 0.2
        // the result is 0.5 + 0.1 = 0.6. Keep the order of the products, since each one rounds.
        out[0] = t * cr * a + r * (1.0f - t * a);
        out[1] = t * cg * a + g * (1.0f - t * a);
        out[2] = t * cb * a + b * (1.0f - t * a);
        out[3] = 1.0f;
    }
}

void compact_kernel_row(const float* input, uint8_t* output, const CompactKernelValues& values, uint32_t x0,
                        uint32_t x1, uint32_t y) {
    if (y >= values.h_small) return;
    // Flips the rows: from 1080 to 270 rows, y 0 reads source row 1079 and y 269 reads row 3.
    const int yb =
        static_cast<int>(values.h_big) -
        static_cast<int>(static_cast<float>(y * values.h_big) / static_cast<float>(values.h_small)) - 1;
    for (uint32_t x = x0; x < std::min(x1, values.w_small); ++x) {
        // One source column is taken, without averaging: from 1920 to 480, x 479 reads column
        // 1916.
        const int xb =
            static_cast<int>(static_cast<float>(x * values.w_big) / static_cast<float>(values.w_small));
        const float* in = input + (uint64_t(yb) * values.w_big + uint64_t(xb)) * 4;
        uint8_t* out = output + (uint64_t{y} * values.w_small + x) * 4;
        out[0] = to_byte(in[0]);
        out[1] = to_byte(in[1]);
        out[2] = to_byte(in[2]);
        out[3] = 255;
    }
}

}  // namespace qel
