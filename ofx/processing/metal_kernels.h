// The Metal kernels' arithmetic as C++: the functions that stand for MetalKernel_code on the CPU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Parameter record of TintaraKernel, laid out as the Metal text declares it.
struct TintaraKernelValues {
    uint32_t w;
    uint32_t h;
    float transp;
    bool scale;
    int32_t scale_x;
    int32_t scale_y;
    int32_t scale_w;
    int32_t scale_h;
    int32_t processing_mode;
};
static_assert(sizeof(TintaraKernelValues) == 36);
static_assert(offsetof(TintaraKernelValues, scale) == 12 && offsetof(TintaraKernelValues, scale_x) == 16);
static_assert(offsetof(TintaraKernelValues, processing_mode) == 32);

// Parameter record of CompactKernel.
struct CompactKernelValues {
    uint32_t w_small;
    uint32_t h_small;
    uint32_t w_big;
    uint32_t h_big;
};
static_assert(sizeof(CompactKernelValues) == 16);

// TintaraKernel for the work items x0..x1-1 of row y; items outside the frame do nothing.
void tintara_kernel_row(const float* input, float* output, const uint32_t* lut, const uint8_t* scale,
                        const TintaraKernelValues& values, uint32_t x0, uint32_t x1, uint32_t y);

// CompactKernel for the work items x0..x1-1 of output row y; items outside the target do nothing.
void compact_kernel_row(const float* input, uint8_t* output, const CompactKernelValues& values, uint32_t x0,
                        uint32_t x1, uint32_t y);

}  // namespace qel
