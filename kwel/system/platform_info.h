// Platform information: CPU brand, memory size, the GPU list and the renderer description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MTL {
class Device;
}

namespace kwel::system {

// Writes the byte count as "%.02lf %s" with B, KB, MB, GB or TB; returns the snprintf result.
int human_size(uint64_t bytes, char* buffer, std::size_t size);
// Physical memory of the machine, formatted by human_size.
int system_information_mem_mac(char* buffer, std::size_t size);
// The CPU's brand text reduced by parse_brand_name ("Intel Core i9").
int system_information_cpu_mac(char* buffer, std::size_t size);
// Drops "(R)", "(TM)", pieces starting with a digit and everything from "CPU" on.
std::string parse_brand_name(const std::string& brand);

namespace info {
const char* cpu();
const char* memory();
// Allocated and recommended GPU bytes of the runtime's device; 0 in each output without one.
void gpu_memory(double* allocated, double* recommended);
// ("Vendor", ...), ("Adapter", ...), ("Device ID", ...): filled once, refilled when refresh is set.
std::vector<std::pair<std::string, std::string>>& renderer(bool refresh);
int gpu_num();
// Empty, 0 or null for an index that is not below gpu_num.
std::string gpu_name(int index);
uint64_t gpu_id(int index);
uint64_t gpu_default_id();
MTL::Device* gpu_handle(int index);
}  // namespace info

}  // namespace kwel::system
