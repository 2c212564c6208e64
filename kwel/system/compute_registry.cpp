// The resource registry's compute programs (shared through a cache keyed by description), dispatch groups
// and compute buffers with range-checked access.
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

namespace {

// Creates, shares, dispatches and frees compute programs, dispatch groups and compute buffers,
// leaving the GPU work to the backend functions. Handles resolve to slots in one pool per kind,
// and a release frees the backend objects before it gives up the slot. Programs also pass through
// a cache keyed by their description, so equal requests can share a handle and a release may only
// drop a reference. Groups and buffers are not shared this way. Dispatch errors are kept in the
// group, while buffer access reports them by its return value.
std::string compute_cache_key(const compute_desc& desc, int macros) {
    cache_key_builder key("shared_compute_cache");
    key.add_macros(desc.macros, macros);
    key.add_text(desc.source);
    for (const char* k : desc.kernels) key.add_text(k);
    for (const sg_shader_desc* d : desc.kernel_descs) {
        // The description's address is part of the key, so equal text at two addresses gives two
        // programs. The source and entry text are added as well, so an address reused for other
        // code doesn't find the old program.
        key.add_u64(reinterpret_cast<uint64_t>(d));
        if (!d) continue;
        key.add_text(d->compute_func.source);
        key.add_text(d->compute_func.entry);
    }
    return key.take();
}

bool range_fits(uint64_t length, uint64_t size, uint64_t offset) {
    // Subtracting after the offset test avoids the overflow that offset + size could have. For a
    // length of 100 and an offset of 60, sizes up to 40 fit; an offset of 100 fits only size 0.
    return offset <= length && size <= length - offset;
}

const char* text(const char* label) {
    return label ? label : "";
}

}  // namespace

bool resource_system::is_compute_available() {
    return is_compute_available_backend();
}

compute resource_system::new_compute(const compute_desc& desc) {
    const int macros = macro_count(desc.macros);
    const std::string key = compute_cache_key(desc, macros);
    // When no shared handle comes back, this call holds the claim on the key. Each path below must
    // end it, with publish on success or abandon on failure, so a new early return needs an
    // abandon too.
    if (const auto shared = m_compute_cache.find_or_claim(key, desc.label)) return *shared;
    // The program is built in a local first, so a failed build takes no slot.
    compute_data built;
    if (!create_compute_backend(built, desc, macros)) {
        // Nothing is cached: the next request for the same description builds it again.
        core::log()->error("resource_system::new_compute: building '{}' failed", text(desc.label));
        m_compute_cache.abandon(key);
        return {};
    }
    const compute handle{m_computes.emplace()};
    compute_data* slot = m_computes.get(handle.id);
    if (!slot) {
        core::log()->error("resource_system::new_compute: no free compute slot for '{}'", text(desc.label));
        // The new objects are known only to the local here, and compute_data has no destructor
        // that frees them, so they must be released by hand.
        release_all_compute_backend(built);
        m_compute_cache.abandon(key);
        return {};
    }
    // The copies hand the raw pointers over to the slot, which owns them from here on. The cache
    // fields of the slot (cache_key, share_count, registered) are not touched by these copies.
    std::memcpy(slot->libraries, built.libraries, sizeof built.libraries);
    std::memcpy(slot->functions, built.functions, sizeof built.functions);
    std::memcpy(slot->pipelines, built.pipelines, sizeof built.pipelines);
    std::memcpy(slot->threads, built.threads, sizeof built.threads);
    // Only the pointers are kept, not the descriptions. dispatch_compute passes them to the
    // backend later, so the descriptions must live as long as the program; the same goes for the
    // label text, which its error message reads.
    std::memcpy(slot->kernel_descs, desc.kernel_descs, sizeof desc.kernel_descs);
    slot->label = desc.label;
    m_compute_cache.publish(key, handle, *slot, desc.label);
    return handle;
}

int resource_system::max_threads_per_threadgroup_x(compute handle, int kernel) {
    return static_cast<int>(max_threads_per_threadgroup_x_backend(m_computes.get(handle.id), kernel));
}

int resource_system::max_total_threads_per_threadgroup(compute handle, int kernel) {
    return static_cast<int>(max_total_threads_per_threadgroup_backend(m_computes.get(handle.id), kernel));
}

compute_threads resource_system::get_compute_threads_per_threadgroup(compute handle, int kernel) {
    const compute_data* slot = m_computes.get(handle.id);
    // Zeros come back for a stale handle, a kernel outside 0..31 or one without a pipeline. A
    // usable kernel without its own description also gives zeros, so they don't prove an error.
    if (!slot || kernel < 0 || kernel >= compute_max_kernels || !slot->pipelines[kernel]) return {};
    return slot->threads[kernel];
}

compute_dispatch_group resource_system::new_compute_group(const compute_dispatch_group_desc& desc) {
    const compute_dispatch_group handle{m_compute_groups.emplace()};
    compute_dispatch_group_data* group = m_compute_groups.get(handle.id);
    if (!group) {
        core::log()->error("resource_system::new_compute_group: no free group slot ({} in use)",
                           max_compute_groups);
        return {};
    }
    // The group holds atomics and can't be copied, so it is filled in place in its slot instead of
    // being built in a local like a program.
    create_compute_group_backend(*group, desc);
    return handle;
}

compute_dispatch_group_data* resource_system::get_compute_group_data(compute_dispatch_group group) {
    return m_compute_groups.get(group.id);
}

void resource_system::dispatch_compute(compute program, const compute_dispatch_desc& desc) {
    compute_dispatch_group_data* group = m_compute_groups.get(desc.group.id);
    compute_data* slot = m_computes.get(program.id);
    // Without a group there is nowhere to record a failure, so the call just returns.
    if (!group) return;
    if (desc.kernel < 0 || desc.kernel >= compute_max_kernels || !slot) {
        // The flag is not cleared by later dispatches here, so one bad dispatch marks the whole
        // group; a later failure replaces the error text.
        group->failed = true;
        group->error = "dispatch_compute: invalid/stale compute or group";
        return;
    }
    // Only kernels 0..7 can have a description of their own. Kernel 9, say, gets null here rather
    // than a read past the eight-entry array.
    const sg_shader_desc* kernel_desc =
        desc.kernel < compute_kernel_descs ? slot->kernel_descs[desc.kernel] : nullptr;
    if (!dispatch_compute_backend(*this, *slot, *group, desc, kernel_desc)) {
        group->failed = true;
        group->error = "dispatch_compute: kernel " + std::to_string(desc.kernel) + " of '" +
                       text(slot->label) + "' has no pipeline";
        core::log()->error("{}", group->error);
        return;
    }
    // Both counters rise only once the backend has accepted the dispatch, so a refused one isn't
    // counted.
    ++group->dispatches;
    ++group->pending;
}

void resource_system::commit_compute(compute_dispatch_group group,
                                     std::function<void(compute_dispatch_group)> callback) {
    commit_compute_backend(group, std::move(callback));
}

void resource_system::release(compute handle, int frame, const char* label) {
    compute_data* slot = m_computes.get(handle.id);
    // The program may be shared, so its objects and slot stay until release_reference returns
    // true.
    if (!slot || !m_compute_cache.release_reference(handle, *slot)) return;
    release_all_compute_backend(*slot);
    m_computes.remove(handle.id, frame, label);
}

void resource_system::release(compute_dispatch_group group, int frame, const char* label) {
    compute_dispatch_group_data* slot = m_compute_groups.get(group.id);
    if (!slot) return;
    release_compute_group_backend(*slot);
    m_compute_groups.remove(group.id, frame, label);
}

void resource_system::enqueue_release(compute_dispatch_group group) {
    if (!m_compute_groups.is_valid(group.id)) return;
    // The action captures the handle, not the slot pointer. If the group is released before the
    // action runs, release finds no slot and does nothing.
    enqueue_custom_action([this, group] { release(group); }, 0);
}

void resource_system::release_all_compute() {
    // The cache is emptied first, so that no key leads to a program whose objects are freed below.
    // Reference counts are not consulted: shared programs go too.
    m_compute_cache.clear();
    const auto live = m_computes.in_use();
    for (resource_id id : live) release_all_compute_backend(m_computes.at(handle_index(id)));
    for (resource_id id : m_compute_groups.in_use())
        release_compute_group_backend(m_compute_groups.at(handle_index(id)));
    core::log()->debug("Released {} compute states", live.size());
}

compute_buffer resource_system::new_compute_buffer(const compute_buffer_desc& desc) {
    compute_buffer_data made;
    create_compute_buffer_backend(made, desc);
    // The buffer is made before a slot is taken, so a failed creation costs no slot and returns an
    // empty handle.
    if (!made.buffer) return {};
    const compute_buffer handle{m_compute_buffers.emplace()};
    compute_buffer_data* slot = m_compute_buffers.get(handle.id);
    if (!slot) {
        core::log()->error("resource_system::new_compute_buffer: no free buffer slot ({} in use)",
                           max_compute_buffers);
        // No slot took over the new buffer, so it is freed here or it would leak.
        release_all_compute_buffers_backend(made);
        return {};
    }
    *slot = made;
    return handle;
}

bool resource_system::read_compute_buffer(compute_buffer handle, void* destination, uint64_t size,
                                          uint64_t offset) {
    compute_buffer_data* slot = m_compute_buffers.get(handle.id);
    // A null destination is accepted only for a size of 0.
    if (!slot || (!destination && size)) return false;
    if (!range_fits(slot->length, size, offset)) {
        core::log()->error("read_compute_buffer: {} bytes at {} outside the {}-byte buffer", size, offset,
                           slot->length);
        return false;
    }
    read_compute_buffer_backend(*slot, destination, size, offset);
    return true;
}

bool resource_system::write_compute_buffer(compute_buffer handle, const void* source, uint64_t size,
                                           uint64_t offset) {
    compute_buffer_data* slot = m_compute_buffers.get(handle.id);
    if (!slot || (!source && size)) return false;
    // A write never grows the buffer: the whole range must lie within the length fixed at
    // creation, or nothing is written.
    if (!range_fits(slot->length, size, offset)) {
        core::log()->error("write_compute_buffer: {} bytes at {} outside the {}-byte buffer", size, offset,
                           slot->length);
        return false;
    }
    write_compute_buffer_backend(*slot, source, size, offset);
    return true;
}

void resource_system::clear_compute_buffer(compute_buffer handle) {
    if (compute_buffer_data* slot = m_compute_buffers.get(handle.id)) clear_compute_buffer_backend(*slot);
}

bool resource_system::read_compute_buffer_or_cpu(compute_buffer handle, void* destination, uint64_t size,
                                                 range cpu_source, uint64_t offset) {
    // The CPU copy is used only when compute is unavailable and a source was given; the handle is
    // ignored then. The same offset applies to both, so cpu_source must be laid out like the
    // buffer from its first byte.
    if (is_compute_available_backend() || !cpu_source.ptr)
        return read_compute_buffer(handle, destination, size, offset);
    if (!destination || !range_fits(cpu_source.size, size, offset)) {
        core::log()->error("read_compute_buffer_or_cpu: {} bytes at {} outside the {}-byte source", size,
                           offset, cpu_source.size);
        return false;
    }
    std::memcpy(destination, static_cast<const uint8_t*>(cpu_source.ptr) + offset, size);
    return true;
}

uint64_t resource_system::compute_buffer_length(compute_buffer handle) {
    const compute_buffer_data* slot = m_compute_buffers.get(handle.id);
    // A 0 also stands for a handle that finds no slot.
    return slot ? slot->length : 0;
}

void resource_system::release(compute_buffer handle, int frame, const char* label) {
    compute_buffer_data* slot = m_compute_buffers.get(handle.id);
    if (!slot) return;
    release_all_compute_buffers_backend(*slot);
    m_compute_buffers.remove(handle.id, frame, label);
}

void resource_system::release_all_compute_buffers() {
    const auto live = m_compute_buffers.in_use();
    // Frees the backend buffers of the live slots without removing the slots themselves.
    for (resource_id id : live) release_all_compute_buffers_backend(m_compute_buffers.at(handle_index(id)));
    core::log()->debug("Released {} compute buffers", live.size());
}

}  // namespace kwel::system
