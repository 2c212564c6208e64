// Texture reuse pool: released pooled textures grouped by size and format, bounded in bytes and count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "kwel/system/texture.h"

namespace kwel::system {

class texture_pool {
public:
    static texture_pool* ptr;

    static constexpr uint64_t max_bytes = 268435456;  // 256 MiB
    static constexpr uint64_t max_textures = 1024;
    // The key of a description whose fields do not fit the key; never held by the pool.
    static constexpr uint64_t unpoolable_key = ~0ull;

    struct pool_bucket {
        std::vector<texture> textures;  // a stack: the last one given back is taken first
        std::mutex mutex;
        uint64_t bytes = 0;
    };

    ~texture_pool();

    // render_target | mip count | pixel format | full height | full width, each field without loss.
    static uint64_t get_texture_bits(const texture_desc& desc);
    // Width x height x the pool's own byte size rule (1, 2, 8, 16 or 4 bytes per pixel).
    static uint64_t calculate_texture_memory(const texture_desc& desc);

    bool has_texture(uint64_t key);
    // A held texture of the key with reference count 1, or the null handle.
    texture get_texture(uint64_t key);
    texture get_texture_async(const texture_desc& desc);
    // Takes back a pooled texture whose reference count is 0 (called by the registry's release).
    void release(texture handle);
    // Frees up to max_count (no limit when 0 or less) textures unused for more than max_age frames.
    void release_unused(uint64_t max_age, int max_count);
    // Frees textures, largest buckets first, until incoming bytes and textures fit within the limits.
    void evict_lru_textures_if_needed(uint64_t incoming_bytes = 0, uint64_t incoming_textures = 0);
    // Frees every held texture and empties the pool.
    void release();

    uint64_t total_bytes() const { return m_total_bytes.load(); }
    // The number of keys (size and format classes) the pool holds buckets for.
    uint64_t key_count() const;
    uint64_t texture_count() const { return m_count.load(); }

private:
    // Callers hold m_mutex exclusively.
    pool_bucket& get_or_create_bucket(uint64_t key);
    // Appends the handle unless the bucket holds it already.
    void add_to_bucket(pool_bucket& bucket, texture handle, uint64_t bytes);
    // Removes a bucket's entry at index and its bytes from the bucket and the totals.
    void forget(pool_bucket& bucket, std::size_t index, uint64_t bytes);
    void free_texture(texture handle);
    bool fits(uint64_t incoming_bytes, uint64_t incoming_textures) const;

    std::unordered_map<uint64_t, std::unique_ptr<pool_bucket>> m_buckets;
    mutable std::shared_mutex m_mutex;
    // Serialises returns so that the check against the limits and the insertion are one step.
    std::recursive_mutex m_admit_mutex;
    std::atomic<uint64_t> m_total_bytes{0};
    std::atomic<uint64_t> m_count{0};
};

}  // namespace kwel::system
