// Resource statistics hooks for tools that watch GPU resources.
#include "kwel/system/statistics.h"

#include "kwel/system/resource_system.h"

namespace kwel::system::statistics {

namespace {
// Passes texture and memory allocation reports to one process-wide callback as stats_event
// records, and walks the registry's live textures on request. With no callback set, a report does
// nothing.
std::function<void(const stats_event&)> s_callback;
}  // namespace

void set_callback(std::function<void(const stats_event&)> callback) {
    s_callback = std::move(callback);
}

void on_texture_allocation(const texture_desc& desc) {
    if (s_callback) s_callback({stats_event::texture_allocation, desc, 0});
}

void on_memory_allocation(uint64_t bytes) {
    if (s_callback) s_callback({stats_event::memory_allocation, texture_desc{}, bytes});
}

void enum_textures(const std::function<void(texture_data*, texture)>& f) {
    resource_system* registry = resource_system::ptr;
    if (!f || !registry) return;
    auto& table = registry->texture_table();
    // The index part of the id selects the slot, while the whole id becomes the handle given to f.
    for (const resource_id id : table.in_use()) f(&table.at(handle_index(id)), texture{id});
}

}  // namespace kwel::system::statistics
