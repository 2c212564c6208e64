// Metal encodings of the stock GPU tasks: buffer-to-texture upload, texture-to-buffer download, texture copy.
#include <Metal/Metal.hpp>

#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/gfx_async_backend.h"

namespace kwel::system {

namespace {

// Encodes three kinds of copy into the command buffer of the task's context, each in a blit
// encoder of its own. The functions work on the texture's active image, found by the helper here,
// and on mip level 0. They skip the task without encoding when a resource or the command buffer is
// missing, and the two buffer copies also check the byte count first. Encoding only records the
// copy; the data moves when the GPU executes the command buffer.
MTL::Texture* current(texture_data* t) {
    return t ? t->textures[t->active_index] : nullptr;
}

uint32_t bytes_per_row(const texture_data& t, uint32_t width) {
    // Rows carry no padding: a width of 256 at 4 bytes per pixel gives 1024.
    return width * static_cast<uint32_t>(texture_pixelformat_bytesize(t.desc.pixel_format));
}

// The copy's byte count against the GPU buffer: a copy past its end is refused, not encoded.
bool fits(uint64_t bytes, uint64_t buffer_length, const char* what) {
    if (bytes <= buffer_length) return true;
    core::log()->error("gfx_async {}: {} bytes do not fit the {}-byte GPU buffer", what, bytes,
                       buffer_length);
    return false;
}

}  // namespace

void gfx_async_upload_task_backend(const gfx_async::upload_task& desc, const gfx_async::context& c,
                                   gfx_buffer_data* buffer, texture_data* texture) {
    MTL::Texture* native = current(texture);
    if (!buffer || !buffer->buffer || !native || !c.command_buffer) return;
    // New data is optional. Without it, the blit uploads what the buffer already holds.
    if (desc.data && desc.size) {
        if (desc.size > buffer->buffer->length()) {
            core::log()->error("gfx_async upload: {} bytes do not fit the {}-byte staging buffer", desc.size,
                               buffer->buffer->length());
            return;
        }
        // This copy happens at once but the blit reads the buffer later, so the buffer must not be
        // overwritten until the GPU has run the command buffer.
        std::memcpy(buffer->buffer->contents(), desc.data, desc.size);
    }
    const uint32_t w = static_cast<uint32_t>(texture->desc.width),
                   h = static_cast<uint32_t>(texture->desc.height);
    const uint32_t row = bytes_per_row(*texture, w);
    // A separate check from the one on desc.size, because the blit reads a whole texture's worth
    // of bytes however few were supplied. A 256 x 256 texture at 4 bytes per pixel needs 262144.
    if (!fits(uint64_t(row) * h, buffer->buffer->length(), "upload")) return;
    MTL::BlitCommandEncoder* blit = c.command_buffer->blitCommandEncoder();
    if (!blit) return;
    blit->copyFromBuffer(buffer->buffer, 0, row, row * h, MTL::Size(w, h, 1), native, 0, 0,
                         MTL::Origin(0, 0, 0));
    blit->endEncoding();
}

void gfx_async_download_task_backend(const gfx_async::download_task& desc, const gfx_async::context& c,
                                     gfx_buffer_data* buffer, texture_data* texture) {
    MTL::Texture* native = current(texture);
    if (!buffer || !buffer->buffer || !native || !c.command_buffer) return;
    // Zero selects the full texture width, not what remains to the right of desc.x. A caller with
    // a non-zero offset should therefore give the size as well; the same goes for height and
    // desc.y.
    const uint32_t w = desc.width ? desc.width : static_cast<uint32_t>(texture->desc.width);
    const uint32_t h = desc.height ? desc.height : static_cast<uint32_t>(texture->desc.height);
    const uint32_t row = bytes_per_row(*texture, w);
    if (!fits(uint64_t(row) * h, buffer->buffer->length(), "download")) return;
    MTL::BlitCommandEncoder* blit = c.command_buffer->blitCommandEncoder();
    if (!blit) return;
    blit->copyFromTexture(native, 0, 0, MTL::Origin(desc.x, desc.y, 0), MTL::Size(w, h, 1), buffer->buffer, 0,
                          row, row * h);
    blit->endEncoding();
}

void gfx_async_copy_task_backend(const gfx_async::copy_task&, const gfx_async::context& c,
                                 texture_data* source, texture_data* destination) {
    MTL::Texture* from = current(source);
    MTL::Texture* to = current(destination);
    if (!from || !to || !c.command_buffer) return;
    MTL::BlitCommandEncoder* blit = c.command_buffer->blitCommandEncoder();
    if (!blit) return;
    // The region is the source's full size, placed at the destination's origin. Metal requires the
    // destination to be at least that large and its pixel format to be compatible.
    blit->copyFromTexture(from, 0, 0, MTL::Origin(0, 0, 0),
                          MTL::Size(static_cast<NS::UInteger>(source->desc.width),
                                    static_cast<NS::UInteger>(source->desc.height), 1),
                          to, 0, 0, MTL::Origin(0, 0, 0));
    blit->endEncoding();
}

}  // namespace kwel::system
