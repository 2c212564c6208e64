// OpenCL C text of TintaraKernel and CompactKernel; contraction is off so the arithmetic is the one written.
#include "ofx/processing/kernel_code.h"

namespace qel {

const char OpenCLKernel_code[] = R"CLC(#pragma OPENCL FP_CONTRACT OFF

// Written for a CPU compiler that runs the work items of a group in vector lanes: no early return, no
// per-pixel branch and only scalar values (vector types stop the loop vectoriser). Items outside the
// frame read pixel 0 and store nothing.

__kernel void TintaraKernel(__global const float* p_input, __global float* p_output, int w, int h,
                            __global const uint* p_lut, __global const uchar* p_scale, int scale_x,
                            int scale_y, int scale_w, int scale_h, float trans, int scale_enabled,
                            int processing_mode)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const bool inside = x < w && y < h;
    const size_t index = inside ? ((size_t)y * (size_t)w + (size_t)x) * 4 : 0;
    const float r = p_input[index + 0];
    const float g = p_input[index + 1];
    const float b = p_input[index + 2];

    // The mode is the same for every item, so only the saturation's own cases are selects; the
    // discarded ones may be inf or NaN.
    float v;
    if (processing_mode == 2 || processing_mode == 3) {
        const float cmax = fmax(r, fmax(g, b));
        const float cmin = fmin(r, fmin(g, b));
        const float d = cmax - cmin;
        const float l = (cmax + cmin) * 0.5f;
        const float hsl = l > 0.5f ? d / (cmax + cmin) : d / (2.0f - cmax - cmin);
        const float hsv = d / (1.0f - fabs(2.0f * l - 1.0f));
        v = d == 0.0f ? 0.0f : (processing_mode == 2 ? hsl : hsv);
    } else {
        v = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    }

    // Clamped in float first: +inf takes the last entry, NaN the first.
    const int i = (int)fmin(fmax(v * 1023.0f, 0.0f), 1023.0f);
    const uint e = p_lut[i];
    const float k = 1.0f / 255.0f;
    const float cr = (float)((e >> 24) & 255u) * k;
    const float cg = (float)((e >> 16) & 255u) * k;
    const float cb = (float)((e >> 8) & 255u) * k;
    const float a = (float)(e & 255u) * k;

    // The strip pixel replaces the blend, its alpha included; unsigned compares reject x < scale_x.
    const uint ux = (uint)x - (uint)scale_x;
    const uint uy = (uint)y - (uint)scale_y;
    const bool strip = p_scale != 0 && scale_enabled != 0 && w >= 720 && (uint)x >= (uint)scale_x &&
                       ux < (uint)scale_w && (uint)y >= (uint)scale_y && uy < (uint)scale_h;
    // 64-bit so that the row arithmetic cannot wrap.
    const ulong row = (ulong)(uint)scale_h - (ulong)uy - 1;
    const ulong s = strip ? 4 * ((ulong)ux + row * (ulong)(uint)scale_w) : 0;
    const float out_r = strip ? (float)p_scale[s + 0] / 255.0f : trans * cr * a + r * (1.0f - trans * a);
    const float out_g = strip ? (float)p_scale[s + 1] / 255.0f : trans * cg * a + g * (1.0f - trans * a);
    const float out_b = strip ? (float)p_scale[s + 2] / 255.0f : trans * cb * a + b * (1.0f - trans * a);
    const float out_a = strip ? (float)p_scale[s + 3] / 255.0f : 1.0f;

    if (inside) {
        p_output[index + 0] = out_r;
        p_output[index + 1] = out_g;
        p_output[index + 2] = out_b;
        p_output[index + 3] = out_a;
    }
}

__kernel void CompactKernel(__global const float* p_input, __global uchar* p_output, int w_small,
                            int h_small, int w_big, int h_big)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const bool inside = x < w_small && y < h_small;

    const float rx = (float)w_big / (float)w_small;
    const float ry = (float)h_big / (float)h_small;
    const int xb = (int)((float)x * rx);
    const int yb = h_big - (int)((float)y * ry) - 1;

    const size_t in = inside ? ((size_t)yb * (size_t)w_big + (size_t)xb) * 4 : 0;
    const size_t out = ((size_t)y * (size_t)w_small + (size_t)x) * 4;
    // NaN becomes 0.
    const uchar cr = (uchar)(fmin(fmax(p_input[in + 0], 0.0f), 1.0f) * 255.0f + 0.5f);
    const uchar cg = (uchar)(fmin(fmax(p_input[in + 1], 0.0f), 1.0f) * 255.0f + 0.5f);
    const uchar cb = (uchar)(fmin(fmax(p_input[in + 2], 0.0f), 1.0f) * 255.0f + 0.5f);
    if (inside) {
        p_output[out + 0] = cr;
        p_output[out + 1] = cg;
        p_output[out + 2] = cb;
        p_output[out + 3] = 255;
    }
}
)CLC";

}  // namespace qel
