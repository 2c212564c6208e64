// Metal Shading Language text of TintaraKernel and CompactKernel, looked up as written when compiled.
#include "ofx/processing/kernel_code.h"

namespace qel {

// Gives the GPU two kernels that run once per pixel. TintaraKernel reduces a float RGBA pixel to
// one level, looks that up in a 1024-entry colour table, blends the colour over the pixel and lets
// a strip image, read bottom row first, replace the result inside its rectangle. CompactKernel
// picks one source pixel for each target pixel, flips the rows and writes bytes. Work items past
// the frame return at once, because whole threadgroups can overshoot its right edge. Records and
// buffer indices must match what MetalProcessor binds, and any change in arithmetic belongs in
// metal_kernels.cpp too.
const char MetalKernel_code[] = R"MSL(#include <metal_stdlib>
using namespace metal;

struct TintaraKernelValues {
    uint w;
    uint h;
    float transp;
    bool scale;
    int scale_x;
    int scale_y;
    int scale_w;
    int scale_h;
    int processing_mode;
};

struct CompactKernelValues {
    uint w_small;
    uint h_small;
    uint w_big;
    uint h_big;
};

kernel void TintaraKernel(device const float* p_input [[buffer(0)]], device float* p_output [[buffer(1)]],
                          device const uint* p_lut [[buffer(2)]], device const uchar* p_scale [[buffer(3)]],
                          constant TintaraKernelValues& values [[buffer(4)]],
                          uint2 id [[thread_position_in_grid]])
{
    const uint x = id.x;
    const uint y = id.y;
    if (x >= values.w || y >= values.h) return;

    const ulong index = ((ulong)y * values.w + x) * 4;
    const float r = p_input[index + 0];
    const float g = p_input[index + 1];
    const float b = p_input[index + 2];

    float v;
    if (values.processing_mode == 2 || values.processing_mode == 3) {
        const float cmax = fmax(r, fmax(g, b));
        const float cmin = fmin(r, fmin(g, b));
        const float d = cmax - cmin;
        const float l = (cmax + cmin) * 0.5f;
        if (d == 0.0f) {
            v = 0.0f;
        } else if (values.processing_mode == 2) {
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
    const float t = values.transp;

    float4 out;
    out.x = t * cr * a + r * (1.0f - t * a);
    out.y = t * cg * a + g * (1.0f - t * a);
    out.z = t * cb * a + b * (1.0f - t * a);
    out.w = 1.0f;

    if (values.scale && p_scale != nullptr) {
        const uint sx = (uint)values.scale_x;
        const uint sy = (uint)values.scale_y;
        const uint sw = (uint)values.scale_w;
        const uint sh = (uint)values.scale_h;
        if (x >= sx && x < sx + sw && y >= sy && y < sy + sh) {
            // 64-bit so that the row arithmetic cannot wrap.
            const ulong row = (ulong)sh - (ulong)(y - sy) - 1;
            const ulong s = 4 * ((ulong)(x - sx) + row * (ulong)sw);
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

kernel void CompactKernel(device const float* p_input [[buffer(0)]], device uchar* p_output [[buffer(1)]],
                          constant CompactKernelValues& values [[buffer(2)]],
                          uint2 id [[thread_position_in_grid]])
{
    const uint x = id.x;
    const uint y = id.y;
    if (x >= values.w_small || y >= values.h_small) return;

    const int xb = (int)((float)(x * values.w_big) / (float)values.w_small);
    const int yb = (int)values.h_big - (int)((float)(y * values.h_big) / (float)values.h_small) - 1;

    const ulong in = ((ulong)yb * values.w_big + (ulong)xb) * 4;
    const ulong out = ((ulong)y * values.w_small + x) * 4;
    p_output[out + 0] = (uchar)(fmin(fmax(p_input[in + 0], 0.0f), 1.0f) * 255.0f + 0.5f);
    p_output[out + 1] = (uchar)(fmin(fmax(p_input[in + 1], 0.0f), 1.0f) * 255.0f + 0.5f);
    p_output[out + 2] = (uchar)(fmin(fmax(p_input[in + 2], 0.0f), 1.0f) * 255.0f + 0.5f);
    p_output[out + 3] = 255;
}
)MSL";

}  // namespace qel
