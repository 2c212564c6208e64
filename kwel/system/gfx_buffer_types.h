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
    gfx_buffer::mode mode = 0;
};

struct gfx_buffer_backend_create_state {
    MTL::Buffer* buffer = nullptr;
};

struct gfx_buffer_data {
    MTL::Buffer* buffer = nullptr;
    void* contents = nullptr;
    std::uint64_t size = 0;
    gfx_buffer::mode mode = 0;
};

}  // namespace kwel::system
