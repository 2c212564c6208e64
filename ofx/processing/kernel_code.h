// The program texts of the colour-coding and downscale kernels, compiled by the GPU back-ends at run time.
#pragma once

namespace qel {

// OpenCL C text with TintaraKernel and CompactKernel.
extern const char OpenCLKernel_code[];
// Metal Shading Language text with TintaraKernel and CompactKernel.
extern const char MetalKernel_code[];

}  // namespace qel
