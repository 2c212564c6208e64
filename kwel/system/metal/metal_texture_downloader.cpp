// The texture download thread on Metal: every waiting request encoded into one blit command buffer on the
// runtime's queue (two in flight at most), rows copied out of 64-byte-padded read-back buffers when it
// completes.
#include <Metal/Metal.hpp>

#include <algorithm>
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/core/thread_name.h"
#include "kwel/system/globals.h"
#include "kwel/system/memory_pool.h"
#include "kwel/system/profiler.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_transfers.h"

namespace kwel::system {

// Reads textures back to CPU memory through a fixed set of slots whose indices travel between
// rings. A caller's push checks the request, takes a free index and queues it; the worker thread
// drains the queue and encodes the whole batch into one command buffer. When the GPU is done, the
// completion handler copies the rows out, delivers the results and returns the slots. A semaphore
// limits the batches in flight, and release takes all its permits to know that no handler is still
// running.
texture_downloader* texture_downloader::ptr = nullptr;

namespace {

struct region {
    uint32_t x = 0, y = 0, width = 0, height = 0, bytes_per_pixel = 0;
};

// The request's region on the texture as it is now; false when it does not lie inside the mip level.
bool region_of(const texture_transfers::texture_download_desc& r, const texture_data& t, region& out) {
    // The shift is clamped because shifting by a negative amount or by 32 and more is undefined; a
    // bad level is still refused below. A 256x128 texture has a level 3 of 32x16.
    const int32_t level_w = std::max(t.desc.width >> std::clamp(r.mip_level, 0, 31), 1);
    const int32_t level_h = std::max(t.desc.height >> std::clamp(r.mip_level, 0, 31), 1);
    // A zero in either dimension replaces both with the texture's size, which then fits only with
    // x and y at 0. The sums are done in 64 bits, so a large offset plus a width cannot wrap
    // around and pass the test.
    const bool whole = r.width == 0 || r.height == 0;
    const int64_t w = whole ? t.desc.width : r.width, h = whole ? t.desc.height : r.height;
    out.bytes_per_pixel = static_cast<uint32_t>(texture_pixelformat_bytesize(t.desc.pixel_format));
    if (r.mip_level < 0 || r.mip_level >= std::max(t.desc.num_mipmaps, 1) || r.x < 0 || r.y < 0 || w <= 0 ||
        h <= 0 || r.x + w > level_w || r.y + h > level_h || out.bytes_per_pixel == 0) {
        return false;
    }
    out = {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(w),
           static_cast<uint32_t>(h), out.bytes_per_pixel};
    return true;
}

texture_data* resolve(texture t) {
    return resource_system::ptr ? resource_system::ptr->get_texture_data(t) : nullptr;
}

}  // namespace

texture_downloader::texture_downloader() = default;

texture_downloader::~texture_downloader() {
    release();
}

// The thread starts last, so it finds the start hook and the filled ring of free slots in place.
void texture_downloader::init(std::function<void()> on_thread_start) {
    m_on_thread_start = std::move(on_thread_start);
    for (int i = 0; i < texture_transfer_slots; ++i) free_ring.push(i);
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

// Returns false without queuing when the request is invalid or no slot is free. In that case
// on_complete is not called, so the caller has to act on the result.
bool texture_downloader::push(texture_transfers::texture_download_desc desc) {
    if (desc.texture.is_null()) return false;
    if (!desc.on_complete) {
        kwel::core::log()->debug("texture_downloader::push: a download without a completion is refused");
        return false;
    }
    const texture_data* t = resolve(desc.texture);
    region r;
    if (!t || !region_of(desc, *t, r)) {
        kwel::core::log()->error(
            "texture_downloader::push: region ({}, {}, {}x{}, mip {}) outside the texture, or a stale "
            "texture",
            desc.x, desc.y, desc.width, desc.height, desc.mip_level);
        return false;
    }
    int index = 0;
    if (!free_ring.pop(index)) return false;
    m_slots[static_cast<std::size_t>(index)].request = std::move(desc);
    // Publishing the index hands the slot to the worker, so the request must be stored before this
    // and left alone after it.
    pending_ring.push(index);
    { std::lock_guard lock(m_wake_mutex); }
    // The mutex is taken and dropped after the ring push so that this signal cannot fall between
    // the worker's check of the ring and its going to sleep, which would leave the request
    // waiting.
    m_wake.notify_one();
    return true;
}

void texture_downloader::run() {
    kwel::core::utils::set_thread_name("kwel::system::texture_downloader");
    if (m_on_thread_start) m_on_thread_start();
    std::vector<int> list;
    list.reserve(texture_transfer_slots);
    for (;;) {
        list.clear();
        int index = 0;
        while (pending_ring.pop(index)) list.push_back(index);
        if (list.empty()) {
            std::unique_lock lock(m_wake_mutex);
            // The predicate covers both reasons to wake, and also spurious wake-ups. A stop is
            // looked at only after a drain has found nothing.
            m_wake.wait(lock, [this] { return m_stop || !pending_ring.empty(); });
            if (m_stop) return;
            continue;
        }
        // Waits while the permitted number of batches is on the GPU. Requests arriving meanwhile
        // stay in the ring and form the next batch.
        m_in_flight.acquire();
        encode(list);
    }
}

void texture_downloader::encode(const std::vector<int>& list) {
    MTL::CommandQueue* queue = get_globals()->command_queue;
    MTL::Device* device = get_globals()->device;
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    MTL::CommandBuffer* cb = queue ? queue->commandBufferWithUnretainedReferences() : nullptr;
    MTL::BlitCommandEncoder* blit = cb ? cb->blitCommandEncoder() : nullptr;
    for (int index : list) {
        slot& s = m_slots[static_cast<std::size_t>(index)];
        // Slots are reused, so the mark of an earlier download must go first. A request skipped
        // below stays in the list with the mark false: complete delivers nothing for it but still
        // returns its slot.
        s.encoded = false;
        texture_data* t = resolve(s.request.texture);
        region r;
        if (!blit || !t) continue;
        // The texture may have been recreated at another size since the request was queued.
        if (!region_of(s.request, *t, r)) {
            kwel::core::log()->error("texture_downloader: the texture no longer holds the requested region");
            continue;
        }
        const uint32_t row = r.width * r.bytes_per_pixel;
        // Rounds up to a multiple of 64: a region 100 pixels wide at 4 bytes has rows of 400
        // bytes, padded to 448, and 50 such rows take 22400 bytes.
        const uint32_t padded = (row + 63u) & ~63u;
        const uint64_t size = uint64_t(padded) * r.height;
        // The buffer stays with the slot and is replaced only when too small. Releasing the old
        // one is possible because a slot comes back for reuse only after its GPU copy has
        // completed.
        if (!s.readback || s.readback->length() < size) {
            if (s.readback) s.readback->release();
            s.readback = device ? device->newBuffer(size, MTL::ResourceStorageModeShared) : nullptr;
            if (!s.readback) continue;
        }
        MTL::Texture* native = t->textures[t->active_index & 1];
        if (!native) continue;
        blit->copyFromTexture(native, 0, static_cast<NS::UInteger>(s.request.mip_level),
                              MTL::Origin(r.x, r.y, 0), MTL::Size(r.width, r.height, 1), s.readback, 0,
                              padded, size);
        s.width = r.width;
        s.height = r.height;
        s.row_bytes = row;
        s.padded_row = padded;
        s.encoded = true;
    }
    if (!cb) {
        kwel::core::log()->error("texture_downloader: no command queue; {} downloads dropped", list.size());
        // No handler will run for this batch, so its slots and the permit taken in run are given
        // back here.
        for (int index : list) m_slots[static_cast<std::size_t>(index)].request = {}, free_ring.push(index);
        m_in_flight.release();
        pool->drain();
        return;
    }
    if (blit) blit->endEncoding();
    // The list is captured by value because run clears and refills its own while the GPU works.
    // The handler has to be in place before the commit.
    cb->addCompletedHandler(
        [this, list](MTL::CommandBuffer* done) { complete(list, done->GPUStartTime(), done->GPUEndTime()); });
    cb->commit();
    pool->drain();
}

// Runs on a Metal thread once the batch has finished. Every path must give the permit back, or
// release would wait forever.
void texture_downloader::complete(const std::vector<int>& list, double gpu_start, double gpu_end) {
    task_manager* tasks = task_manager::ptr;
    if (!tasks || !tasks->is_running()) {
        m_in_flight.release();
        return;
    }
    log_gpu_task("downloader", gpu_start, gpu_end, 0xff71cc2e);
    for (int index : list) {
        slot& s = m_slots[static_cast<std::size_t>(index)];
        if (!s.encoded || !resolve(s.request.texture)) continue;
        // The rows recorded when the copy was encoded: the read-back buffer holds exactly these.
        const uint64_t bytes = uint64_t(s.row_bytes) * s.height;
        // A failed allocation is not hidden: the completion still runs, with an empty range.
        // Otherwise the pixels pass to the receiver.
        range pixels = memory_pool::ptr ? memory_pool::ptr->alloc(bytes, "") : range{};
        if (pixels.ptr) {
            const auto* from = static_cast<const uint8_t*>(s.readback->contents());
            auto* to = static_cast<uint8_t*>(pixels.ptr);
            // Drops the padding: with the 100-pixel example each step copies 400 bytes, moving 400
            // in the target and 448 in the source.
            for (uint32_t i = 0; i < s.height; ++i)
                std::memcpy(to + uint64_t(i) * s.row_bytes, from + uint64_t(i) * s.padded_row, s.row_bytes);
        }
        texture_transfers::texture_download_result result{s.request.texture, pixels, s.request.user};
        if (!s.request.on_main_thread) {
            s.request.on_complete(result);
        } else if (!tasks->enqueue_main_thread("",
                                               [done = s.request.on_complete, result] { done(result); })) {
            // A task that was not accepted will not run its completion, so nobody else would free
            // the pixels.
            if (pixels.ptr) memory_pool::ptr->free(pixels);
        }
    }
    // A second pass over the full list, so that slots skipped above are returned as well. Clearing
    // the request lets go of whatever its completion captured.
    for (int index : list) {
        slot& s = m_slots[static_cast<std::size_t>(index)];
        return_transfer_slot(m_alive, free_ring, index, [&s] { s.request = {}; });
    }
    m_in_flight.release();  // from here on nothing touches this downloader
}

void texture_downloader::release() {
    {
        // The flags change under the mutex the worker waits with, so it cannot check them, miss
        // the change and then sleep through the notification.
        std::lock_guard lock(m_wake_mutex);
        m_stop = true;
        m_running = false;
        *m_alive = false;
    }
    m_wake.notify_all();
    // Joining first ensures that no further batch can take a permit. The joinable test allows a
    // call without init and the destructor's call after an explicit release.
    if (m_thread.joinable()) m_thread.join();
    // Every committed command buffer has given its slot back once both can be taken.
    m_in_flight.acquire();
    m_in_flight.acquire();
    // Puts the permits back so that a second release, such as the destructor's, does not block.
    m_in_flight.release(2);
    for (slot& s : m_slots) {
        if (s.readback) s.readback->release();
        s.readback = nullptr;
    }
    free_ring.reset();
    done_ring.reset();
    pending_ring.reset();
}

}  // namespace kwel::system
