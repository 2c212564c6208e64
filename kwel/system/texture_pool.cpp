// Texture reuse pool: buckets by description key, LIFO within a bucket, bounded by bytes and count.
#include "kwel/system/texture_pool.h"

#include <algorithm>

#include "kwel/system/backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

// Keeps released textures for reuse, grouped by a key packed from their description, and hands out
// the one returned last. The registry still owns the slots; the pool holds handles with a
// reference count of 0. m_mutex guards the bucket map and is taken before a bucket's own mutex,
// which guards its list and bytes. Totals are atomics, so fits reads them without a lock.
// release(handle) admits textures and evicts for room, while release_unused trims by age.
texture_pool* texture_pool::ptr = nullptr;

namespace {
constexpr uint32_t k_mip_bits = 5;
constexpr uint32_t k_format_bits = 7;
// With the render target bit the fields take 1 + 5 + 7 + 25 + 25 = 63 bits, so a key fits in 64.
// The largest width or height that can be keyed is 33554431.
constexpr uint32_t k_size_bits = 25;

// Subtracts without going below 0.
void saturating_sub(std::atomic<uint64_t>& value, uint64_t amount) {
    // A failed exchange reloads old, so the result is always computed from the current value.
    // Taking 150 from 100 gives 0 instead of wrapping to a huge total that would make the pool
    // look full.
    uint64_t old = value.load();
    while (!value.compare_exchange_weak(old, old > amount ? old - amount : 0)) {
    }
}

uint64_t sub_floor(uint64_t value, uint64_t amount) {
    return value > amount ? value - amount : 0;
}

bool fits_bits(int64_t value, uint32_t bits) {
    return value >= 0 && value < (int64_t{1} << bits);
}

uint64_t current_frame() {
    // Without a render system the frame counts as 0.
    return render_system::ptr ? render_system::ptr->frame.load() : 0;
}
}  // namespace

texture_pool::~texture_pool() {
    release();
}

// From bit 0 up the key holds the render target flag, mip count, format, height and width. A
// render target 4 wide and 2 high with one mip gives 1 + 2 + format * 64 + 2 * 8192 + 4 * 2^38.
// Nothing else in the description separates buckets.
uint64_t texture_pool::get_texture_bits(const texture_desc& desc) {
    const uint32_t format = desc.pixel_format;
    // A value too wide for its field would spill into the next one and give two different
    // descriptions the same key.
    if (!fits_bits(desc.num_mipmaps, k_mip_bits) || !fits_bits(format, k_format_bits) ||
        !fits_bits(desc.width, k_size_bits) || !fits_bits(desc.height, k_size_bits))
        return unpoolable_key;
    uint64_t key = desc.render_target ? 1 : 0;
    uint32_t shift = 1;
    key |= static_cast<uint64_t>(desc.num_mipmaps) << shift;
    shift += k_mip_bits;
    key |= static_cast<uint64_t>(format) << shift;
    shift += k_format_bits;
    key |= static_cast<uint64_t>(desc.height) << shift;
    shift += k_size_bits;
    key |= static_cast<uint64_t>(desc.width) << shift;
    return key;
}

// An estimate from width, height and format alone; formats not listed count as 4 bytes per pixel.
// 256 x 256 in RGBA16Float gives 524288. Adding and removing must use this same figure, or the
// totals drift.
uint64_t texture_pool::calculate_texture_memory(const texture_desc& desc) {
    uint64_t bytes_per_pixel;
    switch (desc.pixel_format) {
        case texture::R8Unorm:
            bytes_per_pixel = 1;
            break;
        case texture::R16Float:
            bytes_per_pixel = 2;
            break;
        case texture::RGBA16Float:
            bytes_per_pixel = 8;
            break;
        case texture::RGBA32Float:
            bytes_per_pixel = 16;
            break;
        default:
            bytes_per_pixel = 4;
            break;
    }
    return static_cast<uint64_t>(std::max(desc.width, 0)) * static_cast<uint64_t>(std::max(desc.height, 0)) *
           bytes_per_pixel;
}

// Only a hint: another thread may take the texture before the caller asks for it.
bool texture_pool::has_texture(uint64_t key) {
    std::shared_lock lock(m_mutex);
    const auto found = m_buckets.find(key);
    if (found == m_buckets.end()) return false;
    std::lock_guard bucket_lock(found->second->mutex);
    return !found->second->textures.empty();
}

// The caller holds the bucket's mutex. An average passed as bytes must be worked out before the
// call, because the list shrinks here.
void texture_pool::forget(pool_bucket& bucket, std::size_t index, uint64_t bytes) {
    bucket.textures.erase(bucket.textures.begin() + static_cast<std::ptrdiff_t>(index));
    bucket.bytes = sub_floor(bucket.bytes, bytes);
    saturating_sub(m_total_bytes, bytes);
    saturating_sub(m_count, 1);
}

texture texture_pool::get_texture(uint64_t key) {
    resource_system* registry = resource_system::ptr;
    if (!registry) return {};
    std::shared_lock lock(m_mutex);
    const auto found = m_buckets.find(key);
    if (found == m_buckets.end()) return {};
    pool_bucket& bucket = *found->second;
    std::lock_guard bucket_lock(bucket.mutex);
    while (!bucket.textures.empty()) {
        const std::size_t last = bucket.textures.size() - 1;
        const texture handle = bucket.textures[last];
        texture_data* slot = registry->get_texture_data(handle);
        if (!slot) {
            // The slot is gone and its size with it, so the bucket's average stands in: 3 handles
            // with 3000 bytes give up 1000.
            forget(bucket, last, bucket.bytes / bucket.textures.size());
            continue;
        }
        forget(bucket, last, calculate_texture_memory(slot->desc));
        // Pooled textures rest at 0 references; the caller receives the only one.
        slot->ref_count.store(1);
        return handle;
    }
    return {};
}

texture texture_pool::get_texture_async(const texture_desc& desc) {
    bool failed = false;
    const texture handle = get_texture_async_backend(*this, desc, &failed);
    // A failure is reported through the flag, so the handle is not passed on when it is set.
    return failed ? texture{} : handle;
}

void texture_pool::add_to_bucket(pool_bucket& bucket, texture handle, uint64_t bytes) {
    std::lock_guard bucket_lock(bucket.mutex);
    // A handle already present is ignored along with its bytes; listed twice, it could be handed
    // to two users.
    if (std::find(bucket.textures.begin(), bucket.textures.end(), handle) != bucket.textures.end()) return;
    bucket.textures.push_back(handle);
    bucket.bytes += bytes;
    m_total_bytes += bytes;
    ++m_count;
}

// Needs m_mutex held exclusively, as a missing key is inserted.
texture_pool::pool_bucket& texture_pool::get_or_create_bucket(uint64_t key) {
    auto& bucket = m_buckets[key];
    if (!bucket) bucket = std::make_unique<pool_bucket>();
    return *bucket;
}

bool texture_pool::fits(uint64_t incoming_bytes, uint64_t incoming_textures) const {
    return m_total_bytes.load() + incoming_bytes <= max_bytes &&
           m_count.load() + incoming_textures <= max_textures;
}

void texture_pool::free_texture(texture handle) {
    resource_system* registry = resource_system::ptr;
    texture_data* slot = registry ? registry->get_texture_data(handle) : nullptr;
    if (!slot) return;
    // The registry returns a pooled texture to the pool on its last release, so the flag must be
    // cleared for this one to be really freed.
    slot->desc.pooled = false;
    registry->release(handle);
}

void texture_pool::release(texture handle) {
    resource_system* registry = resource_system::ptr;
    texture_data* slot = registry ? registry->get_texture_data(handle) : nullptr;
    // Only a pooled texture that nobody references any more is taken in.
    if (!slot || !slot->desc.pooled || slot->ref_count.load() != 0) return;
    // Admissions run one at a time, so two threads cannot both claim the last free room.
    std::lock_guard admit(m_admit_mutex);
    slot->last_use_frame = current_frame();
    const uint64_t key = get_texture_bits(slot->desc);
    const uint64_t bytes = calculate_texture_memory(slot->desc);
    // A texture that cannot be keyed without loss, or that could never fit, is freed instead of held.
    if (key == unpoolable_key || bytes > max_bytes) {
        free_texture(handle);
        return;
    }
    if (!fits(bytes, 1)) evict_lru_textures_if_needed(bytes, 1);
    // Eviction may run out of candidates, so the limits are tested again before the texture is
    // taken in.
    if (!fits(bytes, 1)) {
        free_texture(handle);
        return;
    }
    {
        // The usual case finds its bucket and needs only the shared lock. The exclusive path looks
        // the key up again, since the map may change between the two locks.
        std::shared_lock lock(m_mutex);
        const auto found = m_buckets.find(key);
        if (found != m_buckets.end()) {
            add_to_bucket(*found->second, handle, bytes);
            return;
        }
    }
    std::unique_lock lock(m_mutex);
    add_to_bucket(get_or_create_bucket(key), handle, bytes);
}

// Call it without m_mutex or a bucket mutex held, as it takes both. The bucket's byte total
// decides the order, and the handle taken is the last in its list.
void texture_pool::evict_lru_textures_if_needed(uint64_t incoming_bytes, uint64_t incoming_textures) {
    resource_system* registry = resource_system::ptr;
    if (!registry) return;
    // Each pass takes at most one texture from each bucket, largest buckets first; passes repeat while
    // they make progress and the pool is still over its limits.
    while (!fits(incoming_bytes, incoming_textures)) {
        std::shared_lock lock(m_mutex);
        std::vector<std::pair<uint64_t, uint64_t>> order;  // (bucket bytes, key)
        for (const auto& [key, bucket] : m_buckets) {
            std::lock_guard bucket_lock(bucket->mutex);
            if (!bucket->textures.empty()) order.emplace_back(bucket->bytes, key);
        }
        if (order.empty()) return;
        std::sort(order.begin(), order.end(), std::greater<>());
        for (const auto& [bytes, key] : order) {
            if (fits(incoming_bytes, incoming_textures)) return;
            pool_bucket& bucket = *m_buckets.at(key);
            std::lock_guard bucket_lock(bucket.mutex);
            // The bucket may have been emptied by get_texture since the order was built.
            if (bucket.textures.empty()) continue;
            const std::size_t last = bucket.textures.size() - 1;
            const texture handle = bucket.textures[last];
            texture_data* slot = registry->get_texture_data(handle);
            forget(bucket, last,
                   slot ? calculate_texture_memory(slot->desc) : bucket.bytes / bucket.textures.size());
            if (slot) free_texture(handle);
        }
    }
}

// Frees textures unused for more than max_age frames: at frame 100 with an age of 30, a stamp of
// 69 goes and 70 stays. A max_count of 0 or less sets no limit.
void texture_pool::release_unused(uint64_t max_age, int max_count) {
    resource_system* registry = resource_system::ptr;
    if (!registry) return;
    const uint64_t frame = current_frame();
    int released = 0;
    std::vector<uint64_t> emptied;
    {
        std::shared_lock lock(m_mutex);
        for (const auto& [key, bucket_ptr] : m_buckets) {
            pool_bucket& bucket = *bucket_ptr;
            std::lock_guard bucket_lock(bucket.mutex);
            // The index advances only past a texture that stays, because an erase moves the next
            // one into its place.
            for (std::size_t i = 0; i < bucket.textures.size();) {
                const texture handle = bucket.textures[i];
                texture_data* slot = registry->get_texture_data(handle);
                if (!slot) {
                    forget(bucket, i, bucket.bytes / bucket.textures.size());
                    continue;
                }
                if (slot->last_use_frame + max_age < frame) {
                    if (max_count > 0 && released >= max_count) break;
                    forget(bucket, i, calculate_texture_memory(slot->desc));
                    free_texture(handle);
                    ++released;
                    continue;
                }
                ++i;
            }
            if (bucket.textures.empty()) emptied.push_back(key);
        }
    }
    if (emptied.empty()) return;
    std::unique_lock lock(m_mutex);
    for (const uint64_t key : emptied) {
        const auto found = m_buckets.find(key);
        if (found == m_buckets.end()) continue;
        std::unique_lock bucket_lock(found->second->mutex);
        // Between the two locks a release may have put a texture into the bucket again, in which
        // case it is kept.
        if (!found->second->textures.empty()) continue;
        // Erasing destroys the bucket and its mutex, which must not be locked then; the exclusive
        // m_mutex keeps others out.
        bucket_lock.unlock();
        m_buckets.erase(found);
    }
}

// Frees everything through the registry, so it must run while that exists. A second call, as from
// the destructor, finds no buckets.
void texture_pool::release() {
    std::unique_lock lock(m_mutex);
    for (auto& [key, bucket] : m_buckets) {
        std::lock_guard bucket_lock(bucket->mutex);
        for (const texture handle : bucket->textures) free_texture(handle);
        bucket->textures.clear();
        bucket->bytes = 0;
    }
    m_buckets.clear();
    m_total_bytes = 0;
    m_count = 0;
}

// Counts buckets, including emptied ones that release_unused has not yet removed.
uint64_t texture_pool::key_count() const {
    std::shared_lock lock(m_mutex);
    return m_buckets.size();
}

}  // namespace kwel::system
