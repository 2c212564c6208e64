// The texture-transfer front object, the upload thread, slot returns, the transfer statistics and the start
// and release of the asynchronous GPU resources (GPU task thread, download and upload threads).
#include "kwel/system/texture_transfers.h"

#include "kwel/core/logger.h"
#include "kwel/core/thread_name.h"
#include "kwel/system/gfx_processor.h"
#include "kwel/system/memory_pool.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"

namespace kwel::system {

// Runs texture uploads on a thread of their own and starts and stops the asynchronous GPU
// resources. An upload is a slot index moving through rings: push takes it from free_ring, fills
// the slot and queues it on pending_ring; run passes it to upload_one, which puts it on done_ring,
// and then to complete_one, which calls the receiver. return_transfer_slot later brings the index
// back to free_ring by way of the main thread and the registry's delayed actions. Whoever has
// popped an index is the one working on its slot, so the slots themselves need no lock.
texture_transfers* texture_transfers::ptr = nullptr;
texture_uploader* texture_uploader::ptr = nullptr;

bool texture_transfers::upload(texture_upload_desc desc) {
    return texture_uploader::ptr && texture_uploader::ptr->push(std::move(desc));
}

// Without an uploader the queue counts as full, in line with upload returning false then.
bool texture_transfers::upload_queue_full() {
    return !texture_uploader::ptr || texture_uploader::ptr->free_ring.empty();
}

bool texture_transfers::download(texture_download_desc desc) {
    return texture_downloader::ptr && texture_downloader::ptr->push(std::move(desc));
}

uint32_t texture_transfers::download_queue_size() {
    return texture_downloader::ptr ? texture_downloader::ptr->free_ring.size() : 0;
}

void return_transfer_slot(const std::shared_ptr<std::atomic<bool>>& alive, transfer_ring& free_ring,
                          int index, std::function<void()> clear_slot) {
    task_manager* tasks = task_manager::ptr;
    if (!tasks) return;
    // The flag is captured as a shared pointer and outlives the transfer object, while free_ring
    // is only a reference into that object. Both steps therefore test the flag before touching
    // anything else, as a release may fall between them.
    tasks->enqueue_main_thread("", [alive, &free_ring, index, clear = std::move(clear_slot)] {
        if (!*alive || !resource_system::ptr) return;
        resource_system::ptr->enqueue_custom_action(
            [alive, &free_ring, index, clear] {
                if (!*alive) return;
                // Clearing comes before the push: once the index is in the ring a new request may
                // fill the slot, and a later clear would wipe it.
                clear();
                free_ring.push(index);
            },
            0);
    });
}

texture_uploader::texture_uploader() = default;

texture_uploader::~texture_uploader() {
    release();
}

void texture_uploader::init(std::function<void()> on_thread_start) {
    m_on_thread_start = std::move(on_thread_start);
    // The ring is filled before the thread starts; until then push finds no index and returns
    // false.
    for (int i = 0; i < texture_transfer_slots; ++i) free_ring.push(i);
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

bool texture_uploader::push(texture_transfers::texture_upload_desc desc) {
    int index = 0;
    // With all 16 slots taken, a 17th request is turned away here. A slot counts as taken until
    // its delayed return has run, not just until its receiver was called.
    if (!free_ring.pop(index)) return false;
    slot& s = m_slots[static_cast<std::size_t>(index)];
    s.desc = desc.desc;
    s.on_complete = std::move(desc.on_complete);
    s.user = desc.user;
    // Uploaded textures are single-buffered and go back to the reuse pool when their receiver lets go.
    s.desc.double_buffered = false;
    s.desc.pooled = true;
    // Queued only once the slot is completely written, since the thread may pop the index at once.
    pending_ring.push(index);
    { std::lock_guard lock(m_wake_mutex); }
    // Taking and dropping the mutex after the push closes a gap: the thread either has yet to test
    // its wait condition and will see the index, or is already waiting and gets this notification.
    m_wake.notify_one();
    return true;
}

void texture_uploader::run() {
    kwel::core::utils::set_thread_name("kwel::system::texture_uploader");
    if (m_on_thread_start) m_on_thread_start();
    for (;;) {
        int index = 0;
        // One request per pass, and done_ring is drained right after it, so a receiver is called
        // before the next upload begins.
        if (pending_ring.pop(index)) upload_one(index);
        while (done_ring.pop(index)) complete_one(index);
        std::unique_lock lock(m_wake_mutex);
        m_wake.wait(lock, [this] { return m_stop || !pending_ring.empty(); });
        // Stopping wins over queued work: requests still on pending_ring end without their
        // on_complete.
        if (m_stop) return;
    }
}

void texture_uploader::upload_one(int index) {
    slot& s = m_slots[static_cast<std::size_t>(index)];
    resource_system* registry = resource_system::ptr;
    const void* pixels = s.desc.data;
    const uint64_t size = s.desc.data_size;
    // The pixels are taken out of the description while a texture is found or created, so they are
    // written in one place, by update_texture below.
    s.desc.data = nullptr;
    s.desc.data_size = 0;
    texture t;
    const uint64_t key = texture_pool::get_texture_bits(s.desc);
    if (texture_pool::ptr && texture_pool::ptr->has_texture(key)) t = texture_pool::ptr->get_texture(key);
    // Also reached when the pool reported the key but had no texture left by the time of
    // get_texture.
    if (t.is_null() && registry) t = registry->new_texture(s.desc);
    s.texture = t;
    s.desc.data = pixels;
    s.desc.data_size = size;
    if (!t.is_null()) {
        registry->update_texture(t, s.desc);
        s.fence = registry->new_fence();
    }
    // A request that got no texture is queued too, so its receiver is still called, with a null
    // handle, and its slot is returned.
    done_ring.push(index);
}

void texture_uploader::complete_one(int index) {
    slot& s = m_slots[static_cast<std::size_t>(index)];
    if (resource_system::ptr) resource_system::ptr->release(s.fence, -1, nullptr);
    s.fence = {};
    // The slot's return is scheduled before the receiver runs, so a completed upload always has its
    // slot on the way back; the receiver gets copies, as the slot is cleared frames later.
    const auto on_complete = std::move(s.on_complete);
    const texture_transfers::texture_upload_result result{s.texture, s.user};
    return_transfer_slot(m_alive, free_ring, index, [&s] {
        s.on_complete = nullptr;
        s.desc = {};
        // Only the handle is forgotten; the reference it stood for has passed to the receiver.
        s.texture = {};
        s.user = nullptr;
    });
    if (on_complete) on_complete(result);
}

void texture_uploader::release() {
    {
        std::lock_guard lock(m_wake_mutex);
        m_stop = true;
        m_running = false;
        *m_alive = false;
    }
    m_wake.notify_all();
    // The join happens outside the lock, because run needs m_wake_mutex to leave its wait. The
    // joinable test lets the destructor call release again after an explicit one.
    if (m_thread.joinable()) m_thread.join();
    // The rings are reset only after the join, when the thread can no longer pop from them.
    free_ring.reset();
    done_ring.reset();
    pending_ring.reset();
}

namespace statistics {

void get_texture_transfer_stats(texture_transfer_stats& stats) {
    texture_downloader* down = texture_downloader::ptr;
    texture_uploader* up = texture_uploader::ptr;
    resource_system* registry = resource_system::ptr;
    // If one of the four is absent, stats keeps the values it came with; a missing memory pool
    // only sets its own counter to 0.
    if (!down || !up || !registry || !texture_pool::ptr) return;
    stats.free_downloads = down->free_ring.size();
    stats.pending_downloads = down->pending_ring.size();
    stats.downloads_done = down->done_ring.size();
    stats.free_uploads = up->free_ring.size();
    stats.pending_uploads = up->pending_ring.size();
    stats.uploads_done = up->done_ring.size();
    stats.texture_pool_keys = texture_pool::ptr->key_count();
    stats.textures = registry->texture_table().in_use().size();
    stats.fences = registry->fence_count();
    stats.shaders = registry->shader_count();
    stats.luts = registry->lut_table().in_use().size();
    stats.compute_buffers = registry->compute_buffer_count();
    stats.compute_groups = registry->compute_group_count();
    stats.computes = registry->compute_count();
    stats.memory_pool_grows = memory_pool::ptr ? memory_pool::ptr->grow_count() : 0;
}

}  // namespace statistics

void init_async_resources(const system_desc& desc) {
    auto* processor = new gfx_processor();
    gfx_processor::ptr = processor;
    processor->start();
    texture_downloader::ptr = new texture_downloader();
    texture_downloader::ptr->init(desc.on_downloader_thread_start);
    texture_uploader::ptr = new texture_uploader();
    texture_uploader::ptr->init(desc.on_uploader_thread_start);
    texture_transfers::ptr = new texture_transfers();
}

// Each pointer is set back to null, so a repeated call finds nothing to do.
void release_async_resources() {
    if (gfx_processor* processor = gfx_processor::ptr) {
        processor->stop();
        delete processor;
        gfx_processor::ptr = nullptr;
    }
    delete texture_transfers::ptr;
    texture_transfers::ptr = nullptr;
    if (texture_uploader* up = texture_uploader::ptr) {
        up->release();
        delete up;
        texture_uploader::ptr = nullptr;
    }
    if (texture_downloader* down = texture_downloader::ptr) {
        down->release();
        delete down;
        texture_downloader::ptr = nullptr;
    }
}

}  // namespace kwel::system
