// Resource statistics hooks: one process-wide allocation callback and an enumeration of live textures.
#pragma once

#include <cstdint>
#include <functional>

#include "kwel/system/texture.h"

namespace kwel::system {

struct stats_event {
    enum kind_t : int32_t { texture_allocation = 1, memory_allocation = 2 };
    int32_t kind = texture_allocation;
    texture_desc desc;   // the allocated texture's description (kind 1)
    uint64_t bytes = 0;  // the allocated byte count (kind 2)
};

namespace statistics {
// Replaces the callback; an empty one switches the hooks off. Set it before the hooks are used.
void set_callback(std::function<void(const stats_event&)> callback);
void on_texture_allocation(const texture_desc& desc);
void on_memory_allocation(uint64_t bytes);
// Calls f for every texture slot in use, in index order, with the slot and its current handle.
void enum_textures(const std::function<void(texture_data*, texture)>& f);
}  // namespace statistics

}  // namespace kwel::system
