// GPU buffer description, creation record and slot record of the resource system.
#pragma once

#include <cstdint>

#include "kwel/system/handles.h"

namespace MTL {
class Buffer;
}

namespace kwel::system {

struct gfx_buffer_desc {
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // the buffer pool keeps mode 1 apart from the others; the back end does not
};

struct gfx_buffer_backend_create_state {
    MTL::Buffer* buffer = nullptr;
};

// One slot of the GPU-buffer table: a Metal buffer in shared storage and its CPU-visible contents.
struct gfx_buffer_data {
    MTL::Buffer* buffer = nullptr;
    void* contents = nullptr;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
};

}  // namespace kwel::system
