// Texture slots on Metal: creation (plain, double-buffered, render target, depth-stencil, IOSurface, over the
// caller's pixels), uploads, views, copies, asynchronous updates from GPU buffers, mipmaps and release.
#include <Metal/Metal.hpp>

#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/metal/pixel_format_mtl.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"

namespace kwel::system {

namespace {

// Manages a texture slot's life on Metal: a description becomes one or two textures, an optional
// depth-stencil texture and a sampler, which the slot holds until release. The entry at
// active_index & 1 is the one that updates, clones, views and handle queries use, so creation
// stores a lone texture in both entries. CPU pixels are written straight into the texture, while
// mipmaps, clones and buffer updates are encoded as blits into a command buffer. Textures made
// over a caller's pixels or as mip views enter through from_existing_texture, where the ownership
// flag decides whether release drops the native object.
MTL::TextureType mtl_texture_type(std::int32_t type) {
    switch (type) {
        case 0:
            return MTL::TextureType2D;
        case 1:
            return MTL::TextureType3D;
        default:
            return MTL::TextureType1D;
    }
}

// Values not listed, 1 among them, fall to clamp-to-edge, so an unexpected wrap mode still yields
// a valid sampler.
MTL::SamplerAddressMode mtl_address_mode(std::int32_t wrap) {
    switch (wrap) {
        case 0:
            return MTL::SamplerAddressModeRepeat;
        case 2:
            return MTL::SamplerAddressModeClampToBorderColor;
        case 3:
            return MTL::SamplerAddressModeMirrorRepeat;
        default:
            return MTL::SamplerAddressModeClampToEdge;
    }
}

// Seven filter entries: even indices nearest, odd indices linear.
MTL::SamplerMinMagFilter mtl_filter(std::int32_t filter) {
    // Entries 1, 3 and 5 give linear, and 0, 2, 4 and 6 give nearest. The upper bound matters for
    // a value such as 7, which is odd but still gives nearest.
    return filter >= 0 && filter <= 6 && filter % 2 == 1 ? MTL::SamplerMinMagFilterLinear
                                                         : MTL::SamplerMinMagFilterNearest;
}

// One row ties a Metal format to the surface's four-character code and pixel size. The code has
// five chars because a four-letter literal also carries its terminator.
struct iosurface_format {
    MTL::PixelFormat format;
    const char code[5];
    std::uint64_t bytes_per_element;
};

// Only these formats can back a surface made here. A new row needs a code and an element size that
// fit its Metal format, because the texture is created over the surface's own memory.
constexpr iosurface_format k_iosurface_formats[] = {
    {MTL::PixelFormatR16Unorm, "L016", 2},    {MTL::PixelFormatRG16Unorm, "2C16", 4},
    {MTL::PixelFormatRGBA8Unorm, "BGRA", 4},  {MTL::PixelFormatRGB10A2Unorm, "R10g", 4},
    {MTL::PixelFormatRGBA16Float, "RGhA", 8}, {MTL::PixelFormatRGBA32Float, "RGfA", 16},
};

std::uint32_t four_char_code(const char* code) {
    // The first character lands in the highest byte: "L016" becomes 0x4C303136. Going through
    // uint8_t first keeps a char above 127 from sign-extending into the other bytes.
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

IOSurfaceRef create_iosurface(const texture_desc& desc, MTL::PixelFormat format) {
    const iosurface_format* entry = nullptr;
    for (const auto& candidate : k_iosurface_formats) {
        if (candidate.format == format) entry = &candidate;
    }
    if (!entry) {
        kwel::core::log()->error("Unsupported pixel format for IOSurface creation");
        return nullptr;
    }
    // The numbers and the dictionary are autoreleased, so a local pool frees them here even on a
    // thread that has no pool of its own.
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    const NS::Object* keys[] = {kIOSurfaceWidth(), kIOSurfaceHeight(), kIOSurfacePixelFormat(),
                                kIOSurfaceBytesPerElement()};
    const NS::Object* values[] = {NS::Number::number(static_cast<std::int32_t>(desc.width)),
                                  NS::Number::number(static_cast<std::int32_t>(desc.height)),
                                  NS::Number::number(four_char_code(entry->code)),
                                  NS::Number::number(entry->bytes_per_element)};
    // No row pitch is passed, which leaves it to IOSurface. The surface comes back with one
    // reference owned by the caller, and draining the pool does not touch it.
    IOSurfaceRef surface = IOSurfaceCreate(NS::Dictionary::dictionary(values, keys, 4));
    pool->drain();
    if (!surface) kwel::core::log()->error("Failed to create IOSurface for texture");
    return surface;
}

// Returns a sampler the caller owns; the slot keeps it and release_texture_resources_backend drops
// it.
MTL::SamplerState* make_sampler(MTL::Device* device, const texture_desc& desc) {
    MTL::SamplerDescriptor* d = MTL::SamplerDescriptor::alloc()->init();
    d->setSAddressMode(mtl_address_mode(desc.wrap_u));
    d->setTAddressMode(mtl_address_mode(desc.wrap_v));
    // The third axis is set only for 3D textures, as the other types have no third coordinate to
    // wrap.
    if (desc.type == 1) d->setRAddressMode(mtl_address_mode(desc.wrap_w));
    d->setBorderColor(MTL::SamplerBorderColorTransparentBlack);
    d->setMinFilter(mtl_filter(desc.min_filter));
    d->setMagFilter(mtl_filter(desc.mag_filter));
    // Blending between mip levels is linear whatever min_filter says; the nearest entries affect
    // only sampling within a level.
    d->setMipFilter(MTL::SamplerMipFilterLinear);
    d->setLodMinClamp(desc.min_lod);
    d->setLodMaxClamp(desc.max_lod);
    // Metal accepts no anisotropy below 1, so an unset 0 or a negative value is raised to 1, which
    // means none.
    d->setMaxAnisotropy(static_cast<NS::UInteger>(std::max(desc.max_anisotropy, 1)));
    d->setNormalizedCoordinates(true);
    if (desc.label && desc.label[0]) {
        // The label string is autoreleased. The descriptor keeps its own copy, so the pool can be
        // drained before the sampler is made.
        NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
        d->setLabel(NS::String::string(desc.label, NS::UTF8StringEncoding));
        pool->drain();
    }
    MTL::SamplerState* sampler = device->newSamplerState(d);
    d->release();
    return sampler;
}

// Writes a description's pixels into level 0 of a texture; pixels shorter than the texture are refused.
void upload_pixels(MTL::Texture* target, const texture_desc& desc) {
    if (!target || !desc.data || desc.data_size == 0) return;
    // Only 2D (0) and 3D (1) descriptions are uploaded; pixels given for a 1D texture are skipped
    // without a log.
    if (desc.type != 0 && desc.type != 1) return;
    // Sizes are clamped at 0 before widening, since a negative int turned into uint64_t would be
    // huge. A 64x64 texture with 4-byte pixels gives a row of 256 and an image of 16384 bytes; as
    // a 3D texture of depth 8 it needs 131072.
    const std::uint64_t row =
        std::uint64_t(std::max(desc.width, 0)) * texture_pixelformat_bytesize(desc.pixel_format);
    const std::uint64_t image = row * std::uint64_t(std::max(desc.height, 0));
    const std::uint64_t depth = desc.type == 1 ? std::uint64_t(std::max(desc.depth, 0)) : 1;
    // Besides skipping empty regions, this guarantees a width above 0, which the division in the
    // log call below relies on.
    if (row == 0 || image == 0 || depth == 0) return;
    // Surplus data is accepted and ignored; only too little is refused, because replaceRegion
    // would read past the end of the caller's pixels.
    if (desc.data_size < image * depth) {
        kwel::core::log()->error(
            "texture upload refused: {} bytes of pixels for {}x{}x{} texels of {} bytes ('{}')",
            desc.data_size, desc.width, desc.height, depth, row / desc.width, desc.label ? desc.label : "");
        return;
    }
    if (desc.type == 0) {
        target->replaceRegion(MTL::Region(0, 0, desc.width, desc.height), 0, desc.data, row);
    } else {
        // A 3D upload also needs the byte distance between depth slices, which is image because
        // the source is tightly packed.
        target->replaceRegion(MTL::Region(0, 0, 0, desc.width, desc.height, desc.depth), 0, 0, desc.data, row,
                              image);
    }
}

IOSurfaceRef surface_of(const texture_desc& desc) {
    return static_cast<IOSurfaceRef>(desc.iosurface);
}

// Used by completion handlers, which Metal may run on its own thread after shutdown has begun.
bool task_manager_running() {
    return task_manager::ptr && task_manager::ptr->is_running();
}

// The buffer is borrowed from the render system: callers encode into it but must not commit it.
// Null means no render system or no open frame buffer.
MTL::CommandBuffer* current_frame_buffer() {
    render_system* rs = render_system::ptr;
    return rs ? rs->command_buffer : nullptr;
}

}  // namespace

// Fills the slot from its own description. An early return leaves the slot without textures, which
// is_texture_valid_backend then reports as invalid.
void create_texture_backend(texture_data& slot, std::uint32_t /*index*/) {
    MTL::Device* device = get_globals()->device;
    if (!device) {
        kwel::core::log()->error(
            "Metal device invalid during texture creation - likely shutdown in progress");
        return;
    }
    texture_desc& desc = slot.desc;
    MTL::TextureDescriptor* d = MTL::TextureDescriptor::alloc()->init();
    d->setWidth(static_cast<NS::UInteger>(std::max(desc.width, 0)));
    d->setHeight(static_cast<NS::UInteger>(std::max(desc.height, 0)));
    if (desc.type == 1) d->setDepth(static_cast<NS::UInteger>(std::max(desc.depth, 0)));
    d->setPixelFormat(to_mtl_pixel_format(desc.pixel_format));
    d->setTextureType(mtl_texture_type(desc.type));
    d->setMipmapLevelCount(static_cast<NS::UInteger>(std::max(desc.num_mipmaps, 0)));
    // Render targets live in GPU-only memory and can also be written by shaders. Other textures
    // are read-only to shaders and use managed storage, so that replaceRegion can fill them from
    // the CPU.
    if (desc.render_target) {
        d->setUsage(static_cast<MTL::TextureUsage>(
            MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite | MTL::TextureUsageRenderTarget));
        d->setStorageMode(MTL::StorageModePrivate);
    } else {
        d->setUsage(MTL::TextureUsageShaderRead);
        d->setStorageMode(MTL::StorageModeManaged);
    }

    // A surface made here is stored back in the description, because
    // release_texture_resources_backend finds it there and releases it while use_iosurface is set.
    // A surface already present is used as it is.
    if (desc.use_iosurface && !desc.iosurface) {
        desc.iosurface = create_iosurface(desc, d->pixelFormat());
        if (!desc.iosurface) {
            d->release();
            return;
        }
    }

    IOSurfaceRef surface = surface_of(desc);
    const bool surface_backed = surface != nullptr;
    // Two textures are made only for a double-buffered slot that is neither a render target nor
    // surface-backed; a surface is a single block of memory, so a second texture over it would add
    // nothing.
    const int count = desc.render_target || surface_backed ? 1 : (desc.double_buffered ? 2 : 1);
    for (int i = 0; i < count; ++i) {
        if (surface_backed) {
            if (!surface) {
                kwel::core::log()->error(
                    "IOSurface became invalid during texture creation - likely shutdown in progress");
                d->release();
                return;
            }
            if (!get_globals()->device) {
                kwel::core::log()->error("Metal device became invalid during IOSurface texture creation");
                d->release();
                return;
            }
            slot.textures[i] = device->newTexture(d, surface, 0);
        } else {
            slot.textures[i] = device->newTexture(d);
        }
    }
    // Both entries share one object, so active_index & 1 finds a texture whichever way it points.
    // The release code must therefore recognise the pair.
    if (count == 1) slot.textures[1] = slot.textures[0];
    slot.active_index = 0;

    if (desc.depth_stencil) {
        MTL::TextureDescriptor* ds = MTL::TextureDescriptor::alloc()->init();
        // Size and type are copied from the color texture, so that the two can be attached to the
        // same pass.
        ds->setWidth(d->width());
        ds->setHeight(d->height());
        ds->setTextureType(d->textureType());
        ds->setPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
        ds->setUsage(MTL::TextureUsageRenderTarget);
        ds->setStorageMode(MTL::StorageModePrivate);
        slot.depth_stencil_texture = device->newTexture(ds);
        ds->release();
    }

    slot.sampler = make_sampler(device, desc);
    // Initial pixels go into entry 0 only, the one just made active. The second texture of a
    // double-buffered slot gets none of them here.
    upload_pixels(slot.textures[0], desc);
    d->release();
}

bool can_reuse_texture_backend(texture_data& slot, const texture_desc& desc, int index) {
    // A description that brings its own surface needs a texture created over that surface, so the
    // existing one cannot serve it.
    if (desc.iosurface) return false;
    return index >= 0 && index < 2 && slot.textures[index] != nullptr;
}

void update_texture_backend(texture_data& slot, const texture_desc& desc) {
    // Writes into the texture that is active now and does not flip the index. Metal does not order
    // this CPU write against GPU work already using the texture.
    upload_pixels(slot.textures[slot.active_index & 1], desc);
}

MTL::Texture* get_texture_handle_backend(texture_data& slot) {
    return slot.textures[slot.active_index & 1];
}

bool is_texture_valid_backend(texture_data& slot) {
    return slot.textures[slot.active_index & 1] != nullptr;
}

void release_texture_resources_backend(texture_data& slot) {
    // Remembers the object already released. With a lone texture stored in both entries, the
    // second pass sees the same pointer and only clears it, which avoids a double release.
    MTL::Texture* released = nullptr;
    for (MTL::Texture*& t : slot.textures) {
        if (!t) continue;
        // A texture the slot does not own is merely forgotten; its reference stays with whoever
        // supplied it.
        if (slot.owns_textures && t != released) {
            t->release();
            released = t;
        }
        t = nullptr;
    }
    // The depth-stencil texture and the sampler are released whatever owns_textures says, since
    // that flag covers only the color textures. Clearing each pointer makes a second call
    // harmless.
    if (slot.depth_stencil_texture) slot.depth_stencil_texture->release();
    slot.depth_stencil_texture = nullptr;
    if (slot.sampler) slot.sampler->release();
    slot.sampler = nullptr;
    if (slot.desc.use_iosurface && slot.desc.iosurface) {
        // Balances the reference from IOSurfaceCreate. The textures over the surface were released
        // above, so the slot's own use of it has ended.
        CFRelease(surface_of(slot.desc));
        slot.desc.iosurface = nullptr;
    }
}

// At shutdown the slot's sampler, depth-stencil texture and owned surface go too: the registry is destroyed
// next, so anything left here would leak once per runtime release.
void release_all_textures_backend(texture_data& slot) {
    release_texture_resources_backend(slot);
}

void generate_mipmaps_backend(texture_data& slot) {
    // Outside a frame there is no buffer to encode into, and the call does nothing. Otherwise the
    // levels are filled only when the GPU executes the frame's commands.
    MTL::CommandBuffer* buffer = current_frame_buffer();
    MTL::Texture* texture = slot.textures[slot.active_index & 1];
    if (!buffer || !texture) return;
    MTL::BlitCommandEncoder* blit = buffer->blitCommandEncoder();
    if (!blit) return;
    blit->generateMipmaps(texture);
    blit->endEncoding();
}

// Encodes into the caller's buffer and leaves the commit to the caller. A null buffer or an empty
// first entry makes it a no-op.
void generate_mipmap_backend(texture_data& slot, MTL::CommandBuffer* command_buffer) {
    if (!command_buffer || !slot.textures[0]) return;
    MTL::BlitCommandEncoder* blit = command_buffer->blitCommandEncoder();
    if (!blit) return;
    blit->generateMipmaps(slot.textures[0]);
    blit->endEncoding();
}

// Copies level 0 of the source's active texture into the destination's active one. Inside a frame
// the copy is only encoded and runs with the frame; outside one the call blocks until the copy is
// done.
void clone_texture_backend(texture_data& source_slot, texture_data& destination_slot,
                           std::function<void()> callback) {
    texture_data* source = &source_slot;
    texture_data* destination = &destination_slot;
    MTL::CommandBuffer* buffer = current_frame_buffer();
    const bool own_buffer = buffer == nullptr;
    MTL::CommandQueue* queue = get_globals()->command_queue;
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    // This buffer does not retain the textures it uses. They stay alive for the copy because the
    // wait below keeps the caller here until the GPU has finished.
    if (own_buffer) buffer = queue ? queue->commandBufferWithUnretainedReferences() : nullptr;
    MTL::Texture* from = source->textures[source->active_index & 1];
    MTL::Texture* to = destination->textures[destination->active_index & 1];
    MTL::BlitCommandEncoder* blit = buffer && from && to ? buffer->blitCommandEncoder() : nullptr;
    if (!blit) {
        pool->drain();
        return;
    }
    // The region is the source's full size with a depth of 1, so the destination must be at least
    // as large and have a compatible pixel format.
    blit->copyFromTexture(from, 0, 0, MTL::Origin(0, 0, 0),
                          MTL::Size(static_cast<NS::UInteger>(source->desc.width),
                                    static_cast<NS::UInteger>(source->desc.height), 1),
                          to, 0, 0, MTL::Origin(0, 0, 0));
    blit->endEncoding();
    if (callback) {
        // The handler must be added before the commit. It runs on a Metal thread, so the callback
        // must not assume the calling thread, and it is skipped once the task manager has stopped.
        buffer->addCompletedHandler([callback = std::move(callback)](MTL::CommandBuffer*) {
            if (task_manager_running()) callback();
        });
    }
    if (own_buffer) {
        buffer->commit();
        buffer->waitUntilCompleted();
    }
    pool->drain();
}

texture resource_system::from_existing_texture(texture_desc desc, MTL::Texture* native, bool owns) {
    texture_data* slot = nullptr;
    const texture handle = take_texture_slot(desc, &slot);
    // Without a slot the native texture is untouched and still belongs to the caller, even when
    // owns is true; both callers below release it in that case.
    if (!slot) return texture{};
    slot->textures[0] = native;
    slot->owns_textures = owns;
    if (MTL::Device* device = get_globals()->device) slot->sampler = make_sampler(device, desc);
    return handle;
}

texture resource_system::new_texture_over(texture_desc desc, std::shared_ptr<const void> owner) {
    MTL::Device* device = get_globals()->device;
    const std::uint64_t row =
        std::uint64_t(std::max(desc.width, 0)) * texture_pixelformat_bytesize(desc.pixel_format);
    const std::uint64_t bytes = row * std::uint64_t(std::max(desc.height, 0));
    // The pixels are used in place, so only a plain 2D texture with one level qualifies. A 256x256
    // picture with 4-byte pixels has rows of 1024 bytes and needs at least 262144 bytes.
    if (!device || !desc.data || desc.type != 0 || desc.num_mipmaps != 1 || desc.render_target ||
        desc.depth_stencil || bytes == 0 || desc.data_size < bytes) {
        kwel::core::log()->error(
            "resource_system::new_texture_over: refused {} bytes of pixels for a {}x{} texture of {} levels "
            "('{}')",
            desc.data_size, desc.width, desc.height, desc.num_mipmaps, desc.label ? desc.label : "");
        return texture{};
    }
    // The buffer's deallocator holds the owner: it goes with the buffer, which goes with the texture.
    MTL::Buffer* buffer =
        device->newBuffer(const_cast<void*>(desc.data), bytes, MTL::ResourceStorageModeShared,
                          [owner = std::move(owner)](void*, NS::UInteger) {});
    MTL::TextureDescriptor* d = MTL::TextureDescriptor::alloc()->init();
    d->setWidth(static_cast<NS::UInteger>(desc.width));
    d->setHeight(static_cast<NS::UInteger>(desc.height));
    d->setPixelFormat(to_mtl_pixel_format(desc.pixel_format));
    MTL::Texture* native = buffer ? buffer->newTexture(d, 0, row) : nullptr;
    d->release();
    // The texture retains its buffer, so this reference can go. If texture creation failed, it was
    // the last one, and the owner is let go with the buffer.
    if (buffer) buffer->release();
    if (!native) return texture{};
    // The storage is already bound to the native texture, so the description passed on names no
    // pixels to upload and asks for no second copy.
    desc.data = nullptr;
    desc.data_size = 0;
    desc.double_buffered = false;
    desc.pooled = false;  // its storage is the caller's: it cannot serve another picture
    const texture handle = from_existing_texture(desc, native, true);
    if (handle.is_null()) native->release();
    return handle;
}

texture new_texture_mip_view_backend(resource_system& rs, texture source, texture_data& source_slot,
                                     int level) {
    MTL::Texture* current = source_slot.textures[source_slot.active_index & 1];
    if (!current || level < 0) return texture{};
    // The view shares the source's memory and exposes just one mip level of the first slice; no
    // pixels are copied.
    MTL::Texture* view =
        current->newTextureView(current->pixelFormat(), current->textureType(),
                                NS::Range::Make(static_cast<NS::UInteger>(level), 1), NS::Range::Make(0, 1));
    if (!view) return texture{};
    texture_desc desc = source_slot.desc;
    // Each level halves the size, but not below 1: a 256x64 source at level 7 gives 2x1, because
    // 64 >> 7 is 0.
    desc.width = std::max(source_slot.desc.width >> level, 1);
    desc.height = std::max(source_slot.desc.height >> level, 1);
    desc.pooled = false;
    const texture handle = rs.from_existing_texture(desc, view, true);
    texture_data* slot = rs.get_texture_data(handle);
    if (!slot) {
        view->release();
        return texture{};
    }
    // The view's slot records its source and takes a reference on it, so the source handle stays
    // counted while the view exists.
    slot->linked_texture = source;
    rs.add_ref(source);
    return handle;
}

void update_texture_async_backend(resource_system& rs, texture destination, gfx_buffer source,
                                  std::function<void()> callback, MTL::CommandBuffer* command_buffer) {
    texture_data* slot = rs.get_texture_data(destination);
    if (!slot) return;
    gfx_buffer_data* buffer = rs.get_gfx_buffer_data(source);
    render_system* frame = render_system::ptr;
    MTL::Texture* target = slot->textures[slot->active_index & 1];
    if (!buffer || !buffer->buffer || !target || !frame) {
        kwel::core::log()->error("update_texture_async: stale buffer or texture, or no render system");
        return;
    }
    MTL::CommandBuffer* encode_into = nullptr;
    // The null test keeps a missing argument from matching a frame that has no command buffer. A
    // buffer other than the frame's is not used: the copy then goes to the asynchronous one.
    if (command_buffer && command_buffer == frame->command_buffer) {
        if (callback) frame->on_frame_complete(std::move(callback));
        encode_into = command_buffer;
    } else {
        encode_into = frame->async_command_buffer;
        if (!encode_into) {
            kwel::core::log()->error("update_texture_async: no asynchronous command buffer in this frame");
            return;
        }
        // The callback joins the list that belongs to the asynchronous buffer, so it is tied to
        // the work that carries this copy and not to the main frame buffer.
        if (callback) frame->async_frame_callbacks.push_back(std::move(callback));
    }
    // The source buffer must hold tightly packed rows from offset 0. A 64x32 texture with 4-byte
    // pixels is read as rows of 256 bytes, 8192 in total.
    const NS::UInteger row =
        NS::UInteger(std::max(slot->desc.width, 0)) * texture_pixelformat_bytesize(slot->desc.pixel_format);
    const NS::UInteger height = NS::UInteger(std::max(slot->desc.height, 0));
    MTL::BlitCommandEncoder* blit = encode_into->blitCommandEncoder();
    if (!blit) return;
    blit->copyFromBuffer(buffer->buffer, 0, row, row * height,
                         MTL::Size(NS::UInteger(std::max(slot->desc.width, 0)), height, 1), target, 0, 0,
                         MTL::Origin(0, 0, 0));
    blit->endEncoding();
}

void* get_wgpu_device_backend() {
    return nullptr;
}

// Despite its name it answers at once: a pooled texture with the same key is handed out, otherwise
// a new one is created. The flag, when given, ends up false on both paths.
texture get_texture_async_backend(texture_pool& pool, const texture_desc& desc, bool* flag) {
    if (flag) *flag = false;
    const uint64_t key = texture_pool::get_texture_bits(desc);
    if (pool.has_texture(key)) return pool.get_texture(key);
    texture_desc pooled = desc;
    // Marks the new texture as pooled on a copy, leaving the caller's description unchanged.
    pooled.pooled = true;
    return resource_system::ptr ? resource_system::ptr->new_texture(pooled) : texture{};
}

}  // namespace kwel::system
