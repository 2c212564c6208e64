// The Metal kernels as the Metal stand-in's registered C++ functions for the exact text MetalKernel_code.
#include "ofx/processing/metal_kernel_registry.h"

#include <cstdint>

#include "ofx/processing/kernel_code.h"
#include "ofx/processing/metal_kernels.h"

namespace qel {

namespace {

// Runs the two kernels on the CPU, one threadgroup at a time, under the names and buffer indices
// of the Metal text. Each group function copies the parameter record out of its buffer, checks the
// other buffers against the sizes it states, and lets for_each_row turn the group's position into
// item ranges for the row functions. MetalProcessor::get_context registers the pair before it
// compiles MetalKernel_code.
template <typename T>
const T* bound(const mtl_cpu::BufferView& view) {
    return reinterpret_cast<const T*>(view.data);
}

// Rows of a threadgroup whose frame bytes lie inside the bound buffers.
template <typename F>
void for_each_row(const mtl_cpu::ThreadgroupContext& group, uint32_t rows, F&& row) {
    // Only rows are limited here; the item range may pass the right edge. Group 3 of width 32
    // covers items 96 to 127, and for a 100-pixel frame the row function stops after item 99.
    const uint32_t x0 = group.threadgroup_position_in_grid.x * group.threads_per_threadgroup.x;
    const uint32_t y0 = group.threadgroup_position_in_grid.y * group.threads_per_threadgroup.y;
    for (uint32_t dy = 0; dy < group.threads_per_threadgroup.y && y0 + dy < rows; ++dy) {
        row(x0, x0 + group.threads_per_threadgroup.x, y0 + dy);
    }
}

void tintara_group(const mtl_cpu::ThreadgroupContext& group) {
    const auto& buffers = group.arguments->buffers;
    // This test has to come first, since the sizes checked below are read from the record itself.
    // A buffer that is too short ends the group with nothing written.
    if (buffers[4].length < sizeof(TintaraKernelValues)) return;
    const TintaraKernelValues values = *bound<TintaraKernelValues>(buffers[4]);
    // Widened before multiplying: 16384 x 16384 pixels of 16 bytes are 2^32 bytes, which would
    // wrap to 0 in 32 bits and let any buffer pass.
    const uint64_t frame_bytes = uint64_t{values.w} * values.h * 4 * sizeof(float);
    if (buffers[0].length < frame_bytes || buffers[1].length < frame_bytes ||
        buffers[2].length < 1024 * sizeof(uint32_t)) {
        return;
    }
    // A strip buffer shorter than its stated size counts as none.
    const uint64_t strip_bytes = uint64_t(uint32_t(values.scale_w)) * uint32_t(values.scale_h) * 4;
    // With a null strip the row function blends across the whole row instead of reading past the
    // buffer.
    const uint8_t* strip = buffers[3].length >= strip_bytes ? bound<uint8_t>(buffers[3]) : nullptr;
    auto* output = reinterpret_cast<float*>(buffers[1].data);
    for_each_row(group, values.h, [&](uint32_t x0, uint32_t x1, uint32_t y) {
        tintara_kernel_row(bound<float>(buffers[0]), output, bound<uint32_t>(buffers[2]), strip, values, x0,
                           x1, y);
    });
}

// The input is measured at the big size in floats, the output at the small size in bytes: 1920 x
// 1080 to 480 x 270 needs 33177600 bytes in and 518400 out.
void compact_group(const mtl_cpu::ThreadgroupContext& group) {
    const auto& buffers = group.arguments->buffers;
    if (buffers[2].length < sizeof(CompactKernelValues)) return;
    const CompactKernelValues values = *bound<CompactKernelValues>(buffers[2]);
    if (buffers[0].length < uint64_t{values.w_big} * values.h_big * 4 * sizeof(float) ||
        buffers[1].length < uint64_t{values.w_small} * values.h_small * 4) {
        return;
    }
    auto* output = reinterpret_cast<uint8_t*>(buffers[1].data);
    for_each_row(group, values.h_small, [&](uint32_t x0, uint32_t x1, uint32_t y) {
        compact_kernel_row(bound<float>(buffers[0]), output, values, x0, x1, y);
    });
}

}  // namespace

// The names must equal those get_context passes to newFunction.
std::vector<mtl_cpu::FunctionDefinition> metal_kernel_functions() {
    return {mtl_cpu::kernel("TintaraKernel", tintara_group), mtl_cpu::kernel("CompactKernel", compact_group)};
}

// C++ initialises a local static once, even when several threads arrive together, so callers need
// no lock of their own.
void register_metal_kernels() {
    static const mtl_cpu::LibraryRegistration s_registration(MetalKernel_code, metal_kernel_functions());
}

}  // namespace qel
