// GPU queries of the platform information: Metal devices, GPU memory and the renderer description.
#include <Metal/Metal.hpp>

#include "kwel/system/backend.h"
#include "kwel/system/platform_info.h"

namespace kwel::system::info {

namespace {
// The machine's device list. The stand-in offers exactly one device, the system default, which is kept
// for the life of the process like the system's own.
MTL::Device* device_at(int index) {
    static MTL::Device* const device = MTL::CreateSystemDefaultDevice();
    return index == 0 ? device : nullptr;
}
}  // namespace

void gpu_memory(double* allocated, double* recommended) {
    info_gpu_memory_backend(allocated, recommended);
}

std::vector<std::pair<std::string, std::string>>& renderer(bool refresh) {
    static std::vector<std::pair<std::string, std::string>> list;
    if (refresh) list.clear();
    if (list.empty()) info_renderer_backend(list);
    return list;
}

int gpu_num() {
    return device_at(0) ? 1 : 0;
}

std::string gpu_name(int index) {
    MTL::Device* device = device_at(index);
    return device && device->name() ? device->name()->utf8String() : std::string();
}

uint64_t gpu_id(int index) {
    MTL::Device* device = device_at(index);
    return device ? device->registryID() : 0;
}

uint64_t gpu_default_id() {
    return gpu_id(0);
}

MTL::Device* gpu_handle(int index) {
    return device_at(index);
}

}  // namespace kwel::system::info
