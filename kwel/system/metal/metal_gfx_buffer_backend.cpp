// GPU buffers on Metal: shared storage with a cached contents pointer and range-checked copies.
#include <Metal/Metal.hpp>

#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

namespace {

// Manages GPU buffers in shared storage, which the CPU reaches through a plain pointer. Creation
// yields a Metal buffer in a temporary state, and init moves it into the slot and caches its
// contents pointer there. Reads and writes are then bounds-checked memory copies that do not wait
// for the GPU, so callers must order them against GPU work on the same buffer.
bool in_range(const gfx_buffer_data& slot, std::uint64_t size, std::uint64_t offset, const char* operation) {
    const std::uint64_t length = slot.buffer ? slot.buffer->length() : 0;
    // Comparing against length - offset avoids a sum that could wrap, and the offset test before
    // it keeps the subtraction from going below zero. For length 100 and offset 60, size 40 passes
    // and 50 fails.
    if (!slot.contents || offset > length || size > length - offset) {
        kwel::core::log()->error("{}: {} bytes at offset {} do not fit the buffer of {} bytes", operation, size,
                                 offset, length);
        return false;
    }
    return true;
}

}  // namespace

gfx_buffer gfx_buffer_pool_alloc_new_backend(std::uint64_t size, std::uint32_t mode) {
    resource_system* rs = resource_system::ptr;
    return rs ? rs->new_gfx_buffer(gfx_buffer_desc{size, mode}) : gfx_buffer{};
}

bool create_gfx_buffer_backend(gfx_buffer_backend_create_state& state, const gfx_buffer_desc& desc) {
    MTL::Device* device = get_globals()->device;
    // The new buffer is an owned reference. It passes through the state to the slot, and
    // release_gfx_buffer_backend gives it up.
    state.buffer = device ? device->newBuffer(desc.size, MTL::ResourceStorageModeShared) : nullptr;
    return state.buffer != nullptr;
}

void init_gfx_buffer_backend(gfx_buffer_data& slot, const gfx_buffer_backend_create_state& state) {
    slot.buffer = state.buffer;
    slot.contents = state.buffer ? state.buffer->contents() : nullptr;
}

void write_gfx_buffer_backend(gfx_buffer_data& slot, const void* source, std::uint64_t size, std::uint64_t offset) {
    if (!source || !in_range(slot, size, offset, "write_gfx_buffer")) return;
    std::memcpy(static_cast<std::byte*>(slot.contents) + offset, source, size);
}

void read_gfx_buffer_backend(gfx_buffer_data& slot, void* destination, std::uint64_t size, std::uint64_t offset) {
    if (!destination || !in_range(slot, size, offset, "read_gfx_buffer")) return;
    std::memcpy(destination, static_cast<const std::byte*>(slot.contents) + offset, size);
}

void release_gfx_buffer_backend(gfx_buffer_data& slot) {
    if (slot.buffer) slot.buffer->release();
    // Clearing both fields makes a repeated release do nothing and lets in_range refuse later
    // reads and writes.
    slot.buffer = nullptr;
    slot.contents = nullptr;
}

}  // namespace kwel::system
