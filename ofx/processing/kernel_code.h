// The program texts of the colour-coding and downscale kernels, compiled by the GPU back-ends at run time.
#pragma once

namespace qel {

// Pixels of a row that one work item of either OpenCL kernel handles: ceil(w / 8) items a row.
constexpr int k_opencl_block = 8;

// OpenCL C text with TintaraKernel and CompactKernel.
extern const char OpenCLKernel_code[];
// Metal Shading Language text with TintaraKernel and CompactKernel.
extern const char MetalKernel_code[];

}  // namespace qel
