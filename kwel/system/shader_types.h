// The shader description given to the resource system and the shader slot record.
#pragma once

#include <cstdint>
#include <string>

#include <sokol_shader_desc.h>

namespace MTL {
class Library;
class Function;
}  // namespace MTL

namespace kwel::system {

struct shader_desc {
    const char* label = nullptr;
    const sg_shader_desc* sg_desc = nullptr;
    const char* macros[32] = {};  // name, value, name, value, ...; the leading non-null run counts
};

// What a successful shader creation hands to the slot (one owned reference each).
struct shader_backend_create_state {
    MTL::Library* vertex_library = nullptr;
    MTL::Library* fragment_library = nullptr;
    MTL::Function* vertex_function = nullptr;
    MTL::Function* fragment_function = nullptr;
};

struct shader_data {
    const char* label = nullptr;
    const sg_shader_desc* sg_desc = nullptr;
    MTL::Library* vertex_library = nullptr;
    MTL::Function* vertex_function = nullptr;
    MTL::Library* fragment_library = nullptr;
    MTL::Function* fragment_function = nullptr;
    std::string cache_key;
    std::int32_t share_count = 0;
    bool registered = false;
};

}  // namespace kwel::system
