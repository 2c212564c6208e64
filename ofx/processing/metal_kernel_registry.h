// The Metal kernels as the Metal stand-in's registered C++ functions for the exact text MetalKernel_code.
#pragma once

#include <vector>

#include <MetalCPU/registry.hpp>

namespace qel {

// TintaraKernel and CompactKernel as registry entries.
std::vector<mtl_cpu::FunctionDefinition> metal_kernel_functions();

// Registers MetalKernel_code once, for the lifetime of the module; every later call does nothing.
void register_metal_kernels();

}  // namespace qel
