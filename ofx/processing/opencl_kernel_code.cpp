// OpenCL C text of TintaraKernel and CompactKernel; contraction is off so the arithmetic is the one written.
#include "ofx/processing/kernel_code.h"

namespace qel {

const char OpenCLKernel_code[] = R"CLC(#pragma OPENCL FP_CONTRACT OFF

__kernel void TintaraKernel(__global const float* p_input, __global float* p_output, int w, int h,
                            __global const uint* p_lut, __global const uchar* p_scale, int scale_x,
                            int scale_y, int scale_w, int scale_h, float trans, int scale_enabled,
                            int processing_mode)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= w || y >= h) return;

    const size_t index = ((size_t)y * (size_t)w + (size_t)x) * 4;
    const float r = p_input[index + 0];
    const float g = p_input[index + 1];
    const float b = p_input[index + 2];

    float v;
    if (processing_mode == 2 || processing_mode == 3) {
        const float cmax = fmax(r, fmax(g, b));
        const float cmin = fmin(r, fmin(g, b));
        const float d = cmax - cmin;
        const float l = (cmax + cmin) * 0.5f;
        if (d == 0.0f) {
            v = 0.0f;
        } else if (processing_mode == 2) {
            v = l > 0.5f ? d / (cmax + cmin) : d / (2.0f - cmax - cmin);
        } else {
            v = d / (1.0f - fabs(2.0f * l - 1.0f));
        }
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

    float4 out;
    out.x = trans * cr * a + r * (1.0f - trans * a);
    out.y = trans * cg * a + g * (1.0f - trans * a);
    out.z = trans * cb * a + b * (1.0f - trans * a);
    out.w = 1.0f;

    if (p_scale != 0 && scale_enabled != 0 && w >= 720) {
        const uint ux = (uint)x;
        const uint uy = (uint)y;
        const uint sx = (uint)scale_x;
        const uint sy = (uint)scale_y;
        const uint sw = (uint)scale_w;
        const uint sh = (uint)scale_h;
        if (ux >= sx && ux < sx + sw && uy >= sy && uy < sy + sh) {
            // 64-bit so that the row arithmetic cannot wrap.
            const ulong row = (ulong)sh - (ulong)(uy - sy) - 1;
            const ulong s = 4 * ((ulong)(ux - sx) + row * (ulong)sw);
            out.x = (float)p_scale[s + 0] / 255.0f;
            out.y = (float)p_scale[s + 1] / 255.0f;
            out.z = (float)p_scale[s + 2] / 255.0f;
            out.w = (float)p_scale[s + 3] / 255.0f;
        }
    }

    p_output[index + 0] = out.x;
    p_output[index + 1] = out.y;
    p_output[index + 2] = out.z;
    p_output[index + 3] = out.w;
}

__kernel void CompactKernel(__global const float* p_input, __global uchar* p_output, int w_small,
                            int h_small, int w_big, int h_big)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= w_small || y >= h_small) return;

    const float rx = (float)w_big / (float)w_small;
    const float ry = (float)h_big / (float)h_small;
    const int xb = (int)((float)x * rx);
    const int yb = h_big - (int)((float)y * ry) - 1;

    const size_t in = ((size_t)yb * (size_t)w_big + (size_t)xb) * 4;
    const size_t out = ((size_t)y * (size_t)w_small + (size_t)x) * 4;
    p_output[out + 0] = (uchar)(fmin(fmax(p_input[in + 0], 0.0f), 1.0f) * 255.0f + 0.5f);
    p_output[out + 1] = (uchar)(fmin(fmax(p_input[in + 1], 0.0f), 1.0f) * 255.0f + 0.5f);
    p_output[out + 2] = (uchar)(fmin(fmax(p_input[in + 2], 0.0f), 1.0f) * 255.0f + 0.5f);
    p_output[out + 3] = 255;
}
)CLC";

}  // namespace qel
