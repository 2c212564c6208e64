// OpenCL C text of TintaraKernel and CompactKernel; contraction is off so the arithmetic is the one written.
#include "ofx/processing/kernel_code.h"

namespace qel {

const char OpenCLKernel_code[] = R"CLC(#pragma OPENCL FP_CONTRACT OFF

// TintaraKernel: a work item codes a block of 8 neighbouring pixels of a row (the last block of a row may
// be shorter) with vector arithmetic, so that a CPU compiler fills its vector registers with pixels.

// The level of 8 pixels: a saturation in modes 2 and 3, Rec. 709 luma in every other mode. The mode is the
// same for every work item; within a mode the cases are selects, and the discarded ones may be inf or NaN.
float8 level(float8 r, float8 g, float8 b, int processing_mode)
{
    if (processing_mode != 2 && processing_mode != 3) return 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float8 cmax = fmax(r, fmax(g, b));
    const float8 cmin = fmin(r, fmin(g, b));
    const float8 d = cmax - cmin;
    const float8 l = (cmax + cmin) * 0.5f;
    const float8 hsl = l > 0.5f ? cmax + cmin : 2.0f - cmax - cmin;
    const float8 hsv = 1.0f - fabs(2.0f * l - 1.0f);
    return d == 0.0f ? 0.0f : d / (processing_mode == 2 ? hsl : hsv);
}

// Blends the table entries e over 4 RGBA pixels; the alpha becomes 1.
float16 blend(float16 pixels, uint4 e, float trans)
{
    // An entry's bytes in memory run A, B, G, R: reversed per entry they line up with the pixel channels.
    const float16 c = convert_float16(as_uchar16(e).s32107654ba98fedc) * (1.0f / 255.0f);
    const float16 a = c.s33337777bbbbffff;
    float16 out = trans * c * a + pixels * (1.0f - trans * a);
    out.s37bf = 1.0f;
    return out;
}

__kernel void TintaraKernel(__global const float* p_input, __global float* p_output, int w, int h,
                            __global const uint* p_lut, __global const uchar* p_scale, int scale_x,
                            int scale_y, int scale_w, int scale_h, float trans, int scale_enabled,
                            int processing_mode)
{
    const int y = get_global_id(1);
    const int x0 = get_global_id(0) * 8;
    if (y >= h || x0 >= w) return;
    const int n = min(w - x0, 8);
    const size_t first = ((size_t)y * (size_t)w + (size_t)x0) * 4;
    __global const float* in = p_input + first;
    __global float* out = p_output + first;

    // A short block goes through private memory, zero-filled past the row.
    float rest[32];
    float16 lo, hi;
    if (n == 8) {
        lo = vload16(0, in);
        hi = vload16(1, in);
    } else {
        for (int c = 0; c < 32; ++c) rest[c] = c < n * 4 ? in[c] : 0.0f;
        lo = vload16(0, rest);
        hi = vload16(1, rest);
    }

    const float8 v = level((float8)(lo.s048c, hi.s048c), (float8)(lo.s159d, hi.s159d),
                           (float8)(lo.s26ae, hi.s26ae), processing_mode);
    // Clamped in float first: +inf takes the last entry, NaN the first.
    const int8 i = convert_int8(fmin(fmax(v * 1023.0f, 0.0f), 1023.0f));
    const uint8 e = (uint8)(p_lut[i.s0], p_lut[i.s1], p_lut[i.s2], p_lut[i.s3], p_lut[i.s4], p_lut[i.s5],
                            p_lut[i.s6], p_lut[i.s7]);
    lo = blend(lo, e.lo, trans);
    hi = blend(hi, e.hi, trans);

    if (n == 8) {
        vstore16(lo, 0, out);
        vstore16(hi, 1, out);
    } else {
        vstore16(lo, 0, rest);
        vstore16(hi, 1, rest);
        for (int c = 0; c < n * 4; ++c) out[c] = rest[c];
    }

    // Strip pixels replace the blend, their alpha included. The strip's column, row and size count as
    // unsigned, and 64-bit sums cannot wrap; strip row 0 lands on frame row scale_y + scale_h - 1.
    const uint uy = (uint)y - (uint)scale_y;
    if (p_scale == 0 || scale_enabled == 0 || w < 720 || (uint)y < (uint)scale_y || uy >= (uint)scale_h)
        return;
    const ulong sx = (ulong)(uint)scale_x;
    const ulong row = (ulong)(uint)scale_h - (ulong)uy - 1;
    const ulong end = min(sx + (ulong)(uint)scale_w, (ulong)(x0 + n));
    for (ulong x = max(sx, (ulong)x0); x < end; ++x) {
        const ulong s = 4 * ((x - sx) + row * (ulong)(uint)scale_w);
        vstore4(convert_float4(vload4(0, p_scale + s)) / 255.0f, x - x0, out);
    }
}

// Converts 4 RGBA pixels to bytes, clamped to 0..1 and rounded half up; NaN becomes 0 and the alpha 255.
uchar16 to_bytes(float16 pixels)
{
    uchar16 bytes = convert_uchar16(fmin(fmax(pixels, 0.0f), 1.0f) * 255.0f + 0.5f);
    bytes.s37bf = 255;
    return bytes;
}

// CompactKernel: a work item fills a block of 8 neighbouring pixels of a target row (the last block of a
// row may be shorter), picking their source pixels 4 channels at a time and converting them as vectors.
__kernel void CompactKernel(__global const float* p_input, __global uchar* p_output, int w_small,
                            int h_small, int w_big, int h_big)
{
    const int y = get_global_id(1);
    const int x0 = get_global_id(0) * 8;
    if (y >= h_small || x0 >= w_small) return;
    const int n = min(w_small - x0, 8);

    const float rx = (float)w_big / (float)w_small;
    const float ry = (float)h_big / (float)h_small;
    // Columns past the row's end repeat its last pixel, so that every read stays inside the source.
    const int8 x = min((int8)(0, 1, 2, 3, 4, 5, 6, 7) + x0, w_small - 1);
    const int8 xb = convert_int8(convert_float8(x) * rx);
    const int yb = h_big - (int)((float)y * ry) - 1;

    __global const float* row = p_input + (size_t)yb * (size_t)w_big * 4;
    const uchar16 lo = to_bytes((float16)(vload4(xb.s0, row), vload4(xb.s1, row), vload4(xb.s2, row),
                                          vload4(xb.s3, row)));
    const uchar16 hi = to_bytes((float16)(vload4(xb.s4, row), vload4(xb.s5, row), vload4(xb.s6, row),
                                          vload4(xb.s7, row)));

    // A pixel is one word: stored as words, a CPU compiler writes the block whole, where it writes byte
    // vectors one byte at a time. A short block goes through private memory.
    __global uint* out = (__global uint*)p_output + (size_t)y * (size_t)w_small + (size_t)x0;
    if (n == 8) {
        vstore4(as_uint4(lo), 0, out);
        vstore4(as_uint4(hi), 1, out);
        return;
    }
    uint rest[8];
    vstore4(as_uint4(lo), 0, rest);
    vstore4(as_uint4(hi), 1, rest);
    for (int i = 0; i < n; ++i) out[i] = rest[i];
}
)CLC";

}  // namespace qel
