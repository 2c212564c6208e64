// The GPU buffer pool: free buffers kept by size class and handed out smallest fitting class first.
#include "kwel/system/gfx_buffer_pool.h"

#include <memory>

#include "kwel/system/resource_system.h"

namespace kwel::system {

namespace {
// Requests and returns go through this one instance, which exists between init and release;
// outside that span get_buffer gives a null handle and a returned buffer is ignored. Handles wait
// in per-class queues under the mutex, and the resource system is asked for a new buffer only when
// no queued class fits.
std::unique_ptr<gfx_buffer_pool_impl> g_gfx_buffer_pool;
}

gfx_buffer gfx_buffer_pool_impl::request(uint64_t size, uint32_t mode) {
    // 10,000,000 bytes round up to class 2, so a new buffer gets 16,588,800 bytes.
    const uint64_t wanted = size_class(size);
    {
        std::lock_guard lock(m_mutex);
        classes& map = for_mode(mode);
        auto it = map.lower_bound(wanted);
        if (it != map.end()) {
            const gfx_buffer handle = it->second.front();
            it->second.pop_front();
            // Empty queues are erased so that front() above finds an element in whichever class
            // lower_bound picks.
            if (it->second.empty()) map.erase(it);
            return handle;
        }
    }
    if (!resource_system::ptr) return {};
    return resource_system::ptr->new_gfx_buffer({wanted * class_bytes, mode});
}

void gfx_buffer_pool_impl::release(gfx_buffer buffer) {
    if (!resource_system::ptr) return;
    const gfx_buffer_data* slot = resource_system::ptr->get_gfx_buffer_data(buffer);
    if (!slot) return;
    const uint64_t cls = size_class(slot->size);
    const uint32_t mode = slot->mode;
    std::lock_guard lock(m_mutex);
    // Return a buffer once per request: a handle queued twice would go to two callers.
    for_mode(mode)[cls].push_back(buffer);
}

void gfx_buffer_pool::init() {
    g_gfx_buffer_pool = std::make_unique<gfx_buffer_pool_impl>();
}
void gfx_buffer_pool::release() {
    g_gfx_buffer_pool.reset();
}

gfx_buffer gfx_buffer_pool::get_buffer(const gfx_buffer_desc& desc) {
    return g_gfx_buffer_pool ? g_gfx_buffer_pool->request(desc.size, desc.mode) : gfx_buffer{};
}

void gfx_buffer_pool::release(gfx_buffer buffer) {
    if (g_gfx_buffer_pool) g_gfx_buffer_pool->release(buffer);
}

}  // namespace kwel::system
