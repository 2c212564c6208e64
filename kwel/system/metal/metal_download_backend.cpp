// Metal read-back of a texture: a blit into a shared buffer in the frame's command buffer, copied out three
// frames later on the main thread.
#include <Metal/Metal.hpp>

#include <algorithm>
#include <cstring>

#include "kwel/system/globals.h"
#include "kwel/system/render_pass_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

// Reads a texture back in two stages. The first encodes a blit from the texture's top mip level
// into a new shared buffer, using the frame's command buffer; the second is a queued action that
// copies the bytes to the caller's memory and then calls done. The destination must stay valid
// until that action has run.
void download_texture_data_backend(render_system& rs, texture_data& slot, range destination,
                                   std::function<void(range)> done) {
    MTL::Device* device = get_globals()->device;
    MTL::Texture* source = slot.textures[0];
    if (!device || !source || !rs.command_buffer || !resource_system::ptr) return;
    // Rows are tightly packed: 256 x 128 pixels of 4 bytes give a row of 1024 and a size of
    // 131072.
    const NS::UInteger row =
        source->width() * static_cast<NS::UInteger>(texture_pixelformat_bytesize(slot.desc.pixel_format));
    const NS::UInteger size = row * source->height();
    if (size == 0) return;
    MTL::Buffer* buffer = device->newBuffer(size, MTL::ResourceStorageModeShared);
    if (!buffer) return;
    MTL::BlitCommandEncoder* blit = rs.command_buffer->blitCommandEncoder();
    if (!blit) {
        // No action has been queued yet to release the buffer, so it is released here.
        buffer->release();
        return;
    }
    blit->copyFromTexture(source, 0, 0, MTL::Origin(0, 0, 0), MTL::Size(source->width(), source->height(), 1),
                          buffer, 0, row, size);
    blit->endEncoding();
    resource_system::ptr->enqueue_custom_action(
        [buffer, destination, done = std::move(done)] {
            // The smaller size wins, so a short destination gets only the leading bytes and is not
            // overrun.
            std::memcpy(destination.ptr, buffer->contents(),
                        std::min<uint64_t>(destination.size, buffer->length()));
            buffer->release();
            if (done) done(destination);
        },
        0);
}

}  // namespace kwel::system
