// Texture transfers off the main thread: the upload thread writes CPU pixels into pooled textures, the
// download thread reads textures back into memory-pool buffers; both hand their slots back three frames
// after completion.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "kwel/system/handles.h"
#include "kwel/system/range.h"
#include "kwel/system/ring_buffer.h"
#include "kwel/system/texture.h"

namespace MTL {
class Buffer;
}

namespace kwel::system {

// The front object: its operations reach the two transfer threads.
class texture_transfers {
public:
    static texture_transfers* ptr;

    struct texture_upload_result {
        ::kwel::system::texture texture;  // holds one reference for the receiver
        void* user = nullptr;
    };
    struct texture_upload_desc {
        texture_desc desc;  // data / data_size: tightly packed rows, kept valid until on_complete ran
        std::function<void(texture_upload_result)> on_complete;
        void* user = nullptr;
    };

    struct texture_download_result {
        ::kwel::system::texture texture;
        range pixels;  // height rows of width x bytes per pixel from the memory pool; the receiver frees it
        void* user = nullptr;
    };
    struct texture_download_desc {
        ::kwel::system::texture texture;
        int32_t mip_level = 0;
        int32_t x = 0, y = 0;
        int32_t width = 0, height = 0;  // used when both are non-zero, else the texture's size
        bool on_main_thread = false;    // false: the completion runs on the GPU completion thread
        std::function<void(texture_download_result)> on_complete;
        void* user = nullptr;
    };

    // False when no slot is free (the pixels are then never read).
    static bool upload(texture_upload_desc desc);
    static bool upload_queue_full();
    // False for the null texture, a region outside the texture or its mip level, or no free slot.
    static bool download(texture_download_desc desc);
    // The number of free download slots.
    static uint32_t download_queue_size();
};

constexpr int texture_transfer_slots = 16;
using transfer_ring = ring_buffer<int, texture_transfer_slots>;

class texture_uploader {
public:
    static texture_uploader* ptr;

    texture_uploader();
    ~texture_uploader();
    texture_uploader(const texture_uploader&) = delete;
    texture_uploader& operator=(const texture_uploader&) = delete;

    void init(std::function<void()> on_thread_start);
    bool push(texture_transfers::texture_upload_desc desc);
    void release();
    bool running() const { return m_running; }

    transfer_ring free_ring, pending_ring, done_ring;

private:
    struct slot {
        texture_desc desc;
        std::function<void(texture_transfers::texture_upload_result)> on_complete;
        void* user = nullptr;
        ::kwel::system::texture texture;
        ::kwel::system::fence fence;
    };
    void run();
    void upload_one(int index);
    void complete_one(int index);

    std::function<void()> m_on_thread_start;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    bool m_stop = false;  // guarded by m_wake_mutex
    std::array<slot, texture_transfer_slots> m_slots;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

class texture_downloader {
public:
    static texture_downloader* ptr;

    texture_downloader();
    ~texture_downloader();
    texture_downloader(const texture_downloader&) = delete;
    texture_downloader& operator=(const texture_downloader&) = delete;

    void init(std::function<void()> on_thread_start);
    bool push(texture_transfers::texture_download_desc desc);
    void release();
    bool running() const { return m_running; }

    transfer_ring free_ring, pending_ring, done_ring;

    struct slot {
        MTL::Buffer* readback = nullptr;  // kept from one request to the next, grown when too small
        texture_transfers::texture_download_desc request;
        // The region as encoded: the read-back copies exactly these rows, whatever became of the texture.
        uint32_t width = 0, height = 0, row_bytes = 0, padded_row = 0;
        bool encoded = false;
    };

private:
    void run();
    // Encodes the copies of the listed slots into one command buffer; the read-back follows its completion.
    void encode(const std::vector<int>& list);
    void complete(const std::vector<int>& list, double gpu_start, double gpu_end);

    std::function<void()> m_on_thread_start;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    bool m_stop = false;  // guarded by m_wake_mutex
    std::array<slot, texture_transfer_slots> m_slots;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    std::counting_semaphore<2> m_in_flight{2};  // two read-back command buffers in flight at most
    // Cleared by release; queued return steps check it before they touch this object.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// Gives a slot back three frames after its completion: the main thread puts the step on the registry's
// delayed actions, which clears the slot and pushes its index onto the free ring, unless the transfer thread
// was released meanwhile (`alive` cleared).
void return_transfer_slot(const std::shared_ptr<std::atomic<bool>>& alive, transfer_ring& free_ring,
                          int index, std::function<void()> clear_slot);

// The fifteen counters of the transfer threads, the texture pool, the registry's tables and the memory pool.
struct texture_transfer_stats {
    uint64_t free_downloads = 0;
    uint64_t pending_downloads = 0;
    uint64_t downloads_done = 0;
    uint64_t free_uploads = 0;
    uint64_t pending_uploads = 0;
    uint64_t uploads_done = 0;
    uint64_t texture_pool_keys = 0;
    uint64_t textures = 0;
    uint64_t fences = 0;
    uint64_t shaders = 0;
    uint64_t luts = 0;
    uint64_t compute_buffers = 0;
    uint64_t compute_groups = 0;
    uint64_t computes = 0;
    uint64_t memory_pool_grows = 0;
};

namespace statistics {
// Needs both transfer threads, the texture pool and the registry.
void get_texture_transfer_stats(texture_transfer_stats& stats);
}  // namespace statistics

}  // namespace kwel::system
