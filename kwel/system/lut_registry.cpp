// The resource registry's look-up tables: loading from .cube files or as identities (at once or on a
// worker), their GPU textures, release, and the identity lattice laid out as a two-dimensional image.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwel/core/logger.h"
#include "kwel/fs/fs.h"
#include "kwel/system/cube_reader.h"
#include "kwel/system/globals.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"

namespace kwel::system {

namespace {

// IEEE 754 single to half precision, rounded to nearest even.
uint16_t float_to_half(float value) {
    // Copies the bits through memcpy, since reading a float through an integer pointer breaks the
    // aliasing rules.
    uint32_t x;
    std::memcpy(&x, &value, sizeof x);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const uint32_t exponent = (x >> 23) & 0xFFu;
    uint32_t mantissa = x & 0x7FFFFFu;
    // Infinity keeps its sign. A NaN keeps its sign but not its payload: the one bit 0x200 is set
    // so that the mantissa stays non-zero and the result doesn't turn into infinity.
    if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    // Moves the exponent from single bias (127) to half bias (15). For 1.0f the stored exponent is
    // 127, so e is 15 and the result is 15 << 10 = 0x3C00.
    const int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    // Drops the low shift bits and adds one when they are more than half a unit, or exactly half
    // with an odd kept part. With shift 13, rest 0x1000 is the tie: kept 0x3FF goes up to 0x400,
    // kept 0x3FE stays.
    auto round_shift = [](uint32_t m, uint32_t shift) {
        const uint32_t kept = m >> shift, rest = m & ((1u << shift) - 1), half = 1u << (shift - 1);
        return kept + ((rest > half || (rest == half && (kept & 1))) ? 1u : 0u);
    };
    // Too small for a normal half. The implicit leading one is made explicit and shifted down with
    // the mantissa, giving a subnormal. Below e = -10 even that bit lies under half of the
    // smallest step, so the result is a signed zero, which also bounds the shift at 24.
    if (e <= 0) {
        if (e < -10) return static_cast<uint16_t>(sign);
        mantissa |= 0x800000u;
        return static_cast<uint16_t>(sign | round_shift(mantissa, static_cast<uint32_t>(14 - e)));
    }
    // A carry out of the mantissa moves into the exponent, which is the correctly rounded result.
    return static_cast<uint16_t>(sign | ((static_cast<uint32_t>(e) << 10) + round_shift(mantissa, 13)));
}

// Counts lattice points, not floats: a 3D table of size 33 has 33 * 33 * 33 = 35937 entries, a 1D
// table of size 33 has 33.
uint64_t lut_entries(const lut_data& slot) {
    return slot.type == lut_desc::lut_3d ? slot.size * slot.size * slot.size : slot.size;
}

void warn_not_loaded(const lut_data& slot) {
    if (slot.type == lut_desc::lut_1d)
        kwel::core::log()->warn("resource_system::new_lut: could not load 1D LUT: {}", slot.path);
    else
        kwel::core::log()->warn("resource_system::new_lut: could not load 3D LUT: {}", slot.path);
}

// An exception from the file check counts as an absent file, so create_lut reports it as a failed
// load and nothing is thrown through a worker job.
bool file_present(const std::string& path) {
    try {
        return kwel::fs::exists(path);
    } catch (const std::exception&) {
        return false;
    }
}

// The block comes from malloc, so it must go back through std::free, as create_lut, free_lut and
// release_all_lut do. A null result has already been logged here.
float* alloc_floats(uint64_t count) {
    float* data = static_cast<float*>(std::malloc(count * sizeof(float)));
    if (!data) kwel::core::log()->error("resource_system::new_lut: out of memory for {} floats", count);
    return data;
}

}  // namespace

// Fills slot->data with four floats per entry, from the file when a path is set and otherwise as
// an identity. It touches no GPU object, which lets load_lut run it on a worker. When it returns
// false the slot owns no data from this call.
bool create_lut(lut_data* slot) {
    if (!slot) return false;
    if (!slot->path.empty()) {
        if (!file_present(slot->path)) {
            kwel::core::log()->warn("resource_system::new_lut: could not load 3D LUT: {}", slot->path);
            return false;
        }
        // Size and type are read first, because the buffer for the second read has to be allocated
        // from them.
        uint64_t size = 0;
        lut_type type = lut_desc::none;
        if (!load_lut_size_slow(slot->path.c_str(), size, type, 4, slot->use_cache)) {
            kwel::core::log()->warn("resource_system::new_lut: could not load 3D LUT: {}", slot->path);
            return false;
        }
        // A requested type of none accepts whatever the file holds; a set type must match it.
        if (slot->type != lut_desc::none && slot->type != type) {
            kwel::core::log()->warn("resource_system::new_lut: wrong lut type: {}", slot->path);
            return false;
        }
        // From here the slot describes the file and no longer the request. warn_not_loaded and the
        // texture functions depend on this type and size.
        slot->type = type;
        slot->size = size;
        slot->data = alloc_floats(lut_get_fieds_num(size, type, 4));
        if (!slot->data) return false;
        const bool read = type == lut_desc::lut_3d
                              ? load_lut_slow_3d(slot->path.c_str(), slot->use_cache, size, 4, slot->data)
                              : load_lut_slow_1d(slot->path.c_str(), size, 4, slot->data);
        if (!read) {
            // The pointer is cleared along with the memory, because free_lut later frees slot.data
            // of a failed LUT too.
            std::free(slot->data);
            slot->data = nullptr;
            warn_not_loaded(*slot);
            return false;
        }
        return true;
    }
    // Without a path there is an identity for the 3D type only. Other types succeed with no data,
    // and their texture description then carries a null pointer and a size of 0.
    if (slot->type != lut_desc::lut_3d) return true;
    const uint64_t n = slot->size;
    // An identity needs two points per axis: its coordinates divide by size - 1.
    if (n < lut_min_size || n > lut_3d_max_size) {
        kwel::core::log()->warn("resource_system::new_lut: identity size {} outside {}..{}", n, lut_min_size,
                                lut_3d_max_size);
        return false;
    }
    slot->data = alloc_floats(n * n * n * 4);
    if (!slot->data) return false;
    float* out = slot->data;
    // Red runs fastest, then green, then blue, so point (r, g, b) starts at float ((b * n + g) * n
    // + r) * 4. With n = 33 the scale is 1/32, and r = 16 gives 0.5.
    const float scale = 1.0f / static_cast<float>(n - 1);
    for (uint64_t b = 0; b < n; ++b) {
        for (uint64_t g = 0; g < n; ++g) {
            for (uint64_t r = 0; r < n; ++r) {
                *out++ = static_cast<float>(r) * scale;
                *out++ = static_cast<float>(g) * scale;
                *out++ = static_cast<float>(b) * scale;
                *out++ = 1.0f;
            }
        }
    }
    return true;
}

// Describes the texture for a slot. With half_float set, data_size already counts two bytes per
// channel while data still points at the floats, so create_lut_texture must swap the pointer
// before use.
texture_desc lut_texture_desc(const lut_data& slot) {
    const bool is_3d = slot.type == lut_desc::lut_3d;
    texture_desc d;
    d.type = is_3d ? 1 : 0;
    d.width = static_cast<int32_t>(slot.size);
    d.height = is_3d ? static_cast<int32_t>(slot.size) : 1;
    d.depth = is_3d ? static_cast<int32_t>(slot.size) : 1;
    d.num_mipmaps = 1;
    d.pixel_format = slot.half_float ? texture::RGBA16Float : texture::RGBA32Float;
    d.min_filter = d.mag_filter = slot.nearest_filter ? filter_nearest : filter_linear;
    d.wrap_u = d.wrap_v = d.wrap_w = 1;
    d.max_anisotropy = 1;
    d.min_lod = 0.0f;
    d.max_lod = 1000.0f;
    d.data = slot.data;
    // Entries times four channels times bytes per channel: a 3D table of size 33 takes 35937 * 4 *
    // 4 = 574992 bytes as floats and 287496 as halves.
    d.data_size = slot.data ? lut_entries(slot) * 4 * (slot.half_float ? 2 : 4) : 0;
    d.double_buffered = true;
    d.label = is_3d ? "3D LUT texture" : "1D LUT texture";
    return d;
}

texture create_lut_texture(lut_data* slot) {
    if (!slot || !resource_system::ptr) return {};
    texture_desc d = lut_texture_desc(*slot);
    // Declared outside the branch because d.data points into it until new_texture has returned.
    std::vector<uint16_t> halves;
    if (slot->half_float && slot->data) {
        halves.resize(lut_entries(*slot) * 4);
        for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = float_to_half(slot->data[i]);
        d.data = halves.data();
    }
    return resource_system::ptr->new_texture(d);
}

// Returns a handle as soon as a slot exists, so a failed load still gives a handle, with the slot
// in the failed state. An empty handle means that no slot was free. Without async the load runs
// inside this call and on_loaded isn't called.
lut resource_system::new_lut(const lut_desc& desc) {
    const lut handle{m_luts.emplace()};
    lut_data* slot = m_luts.get(handle.id);
    if (!slot) {
        kwel::core::log()->error("resource_system::new_lut: no free LUT slot ({} in use): {}", max_luts,
                                 desc.path);
        return {};
    }
    // Assigns only the description part of the slot; state, data and texture are separate members.
    static_cast<lut_desc&>(*slot) = desc;
    // Set before the job is queued, so that a release arriving from then on is deferred and
    // doesn't free the slot under the job.
    slot->state = lut_data::loading;
    if (desc.async) {
        // The job holds a pointer to the slot and its own copy of the description. The pointer
        // stays usable because release leaves a loading slot to its job.
        const bool queued = task_manager::ptr && task_manager::ptr->enqueue(
                                                     "resource_system::new_lut", [this, desc, slot, handle] {
                                                         load_lut(handle, *slot, desc.on_loaded);
                                                     });
        if (!queued) {
            kwel::core::log()->warn("resource_system::new_lut: could not queue the load of {}", desc.path);
            finish_lut(handle, *slot, lut_data::failed);
        }
        return handle;
    }
    load_lut(handle, *slot, {});
    return handle;
}

// on_loaded runs before the LUT's last state is set: once the LUT is ready (or failed) the callback has
// returned, so a caller that waits for that state may release the LUT and what the callback uses.
void resource_system::load_lut(lut handle, lut_data& slot, const std::function<void(lut)>& on_loaded) {
    // Runs on the calling thread or on a worker. Every path ends in finish_lut, here or in the
    // main-thread job, because that is where a deferred release is carried out.
    if (!create_lut(&slot)) {
        if (on_loaded) on_loaded(handle);
        finish_lut(handle, slot, lut_data::failed);
        return;
    }
    if (!slot.create_texture) {
        if (on_loaded) on_loaded(handle);
        finish_lut(handle, slot, lut_data::ready);
        return;
    }
    // The data is complete but the texture is not. The state still makes release defer, which
    // keeps the slot alive for build, whose reference to it may be used later on the main thread.
    slot.state = lut_data::loaded;
    if (on_loaded) on_loaded(handle);
    auto build = [this, handle, &slot] {
        slot.texture = create_lut_texture(&slot);
        finish_lut(handle, slot, lut_data::ready);
    };
    if (is_main_thread()) {
        build();
    } else if (!task_manager::ptr ||
               !task_manager::ptr->enqueue_main_thread("resource_system::new_lut_texture", true, build)) {
        finish_lut(handle, slot, lut_data::failed);
    }
}

void resource_system::finish_lut(lut handle, lut_data& slot, int32_t state) {
    bool release_now = false;
    {
        // The new state and the release flag are handled under the same lock as in release. A
        // release either sees the final state and frees the LUT itself, or has set its flag before
        // and is served here.
        std::lock_guard lock(m_lut_mutex);
        slot.state = state;
        release_now = slot.release_requested;
    }
    // Called after the lock is dropped. The slot may be gone afterwards, so callers don't touch it
    // once finish_lut returns.
    if (release_now) free_lut(handle, slot);
}

// Gives back the data, the texture and then the slot itself. The slot goes last, since removing it
// ends the validity of the handle.
void resource_system::free_lut(lut handle, lut_data& slot, int frame, const char* label) {
    std::free(slot.data);
    slot.data = nullptr;
    if (!slot.texture.is_null()) release(slot.texture);
    slot.texture = {};
    m_luts.remove(handle.id, frame, label);
}

lut_desc* resource_system::get_lut_desc(lut handle) {
    return m_luts.get(handle.id);
}

bool resource_system::lut_ready(lut handle) {
    const lut_data* slot = m_luts.get(handle.id);
    return slot && slot->state == lut_data::ready;
}

// Gives a null texture until the state is ready, so callers can ask on every frame while a load is
// running.
texture resource_system::get_lut_texture(lut handle) {
    const lut_data* slot = m_luts.get(handle.id);
    return slot && slot->state == lut_data::ready ? slot->texture : texture{};
}

// Builds another texture from the slot's data. It isn't stored in the slot, so releasing the LUT
// doesn't release it; that is up to the caller.
texture resource_system::new_lut_texture(lut handle) {
    lut_data* slot = m_luts.get(handle.id);
    return slot && slot->state == lut_data::ready ? create_lut_texture(slot) : texture{};
}

void resource_system::release(lut handle, int frame, const char* label) {
    lut_data* slot = m_luts.get(handle.id);
    if (!slot) return;
    {
        std::lock_guard lock(m_lut_mutex);
        // Checked again under the lock, as the slot may have been freed since the lookup. A second
        // release of a LUT whose release is pending changes nothing.
        if (!m_luts.is_valid(handle.id) || slot->release_requested) return;
        const int32_t state = slot->state;
        if (state == lut_data::loading || state == lut_data::loaded) {
            // Its load or texture job still writes into the slot: that job releases it when it ends.
            slot->release_requested = true;
            return;
        }
    }
    free_lut(handle, *slot, frame, label);
}

void resource_system::release_all_lut() {
    const std::vector<resource_id> live = m_luts.in_use();
    for (const resource_id id : live) {
        lut_data& slot = m_luts.at(handle_index(id));
        std::free(slot.data);
        slot.data = nullptr;
        if (!slot.texture.is_null()) release(slot.texture);
        slot.texture = {};
    }
    if (!live.empty()) kwel::core::log()->debug("Released {} luts", live.size());
}

// Writes the identity lattice as a flat image of width * height = size cubed texels. Size is
// clamped to 4..256, so size - 1 is at least 3 for the scale. Fewer than four channels gives RGB,
// otherwise RGBA with alpha 1.
bool resource_system::generate_lut_data(int size, std::vector<float>& destination, uint8_t channels,
                                        int& width, int& height) {
    size = std::clamp(size, 4, 256);
    const int stride = channels < 4 ? 3 : 4;
    const int64_t cube = static_cast<int64_t>(size) * size * size;
    // The search starts at the square root and widens w or lowers h until the product is exact,
    // which finds the factor pair nearest to a square. Size 4 gives 8 by 8 at once, size 5 ends at
    // 25 by 5 and size 32 at 256 by 128.
    int64_t w = static_cast<int64_t>(std::sqrt(static_cast<float>(cube))), h = w;
    auto give_up = [&] {
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        kwel::core::log()->warn("Cannot find the texture size for LUT = {}", size);
        return false;
    };
    for (;;) {
        while (w * h < cube)
            if (++w > cube) return give_up();
        if (w * h == cube) break;
        while (w * h > cube)
            if (--h < 0) return give_up();
        if (w * h == cube) break;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    kwel::core::log()->debug("Generating LUT texture for LUT: {}, w: {}, h: {}, channels: {}", size, width,
                             height, stride);
    const std::size_t needed = static_cast<std::size_t>(w * h * stride);
    // The vector only grows. A larger one keeps its old floats behind the image, so callers must
    // go by width, height and channels, not by its size.
    if (destination.size() < needed) destination.resize(needed);
    float* out = destination.data();
    const float scale = 1.0f / static_cast<float>(size - 1);
    // Texels follow each other without regard to row ends. At size 32 one row of 256 texels holds
    // eight runs of red, and a blue slice of 1024 texels fills four rows.
    for (int b = 0; b < size; ++b) {
        for (int g = 0; g < size; ++g) {
            for (int r = 0; r < size; ++r) {
                *out++ = static_cast<float>(r) * scale;
                *out++ = static_cast<float>(g) * scale;
                *out++ = static_cast<float>(b) * scale;
                if (stride == 4) *out++ = 1.0f;
            }
        }
    }
    return true;
}

}  // namespace kwel::system
