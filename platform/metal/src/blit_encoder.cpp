// The blit encoder of the Metal stand-in: every copy is checked against its resources when it is encoded.
#include <Metal/Metal.hpp>

#include <cstring>
#include <string>

#include <MetalCPU/pixel_formats.hpp>
#include <fmt/format.h>

#include "access.hpp"
#include "log.hpp"

namespace MTL {

using mtl_cpu::CommandBufferAccess;
using mtl_cpu::Execution;
using mtl_cpu::ResourceAccess;
using mtl_cpu::TextureStorage;

namespace {

// The storage level a texture's (level, slice, origin, size) names, or an explanation of why it does not fit.
const TextureStorage::Level* texture_box(const Texture* texture, NS::UInteger slice, NS::UInteger level,
                                         const Origin& o, const Size& s, std::string& why) {
    if (!texture) {
        why = "no texture";
        return nullptr;
    }
    // In Metal a memoryless texture has contents only within a render pass, so a blit has nothing
    // to read or write there.
    if (texture->storageMode() == StorageModeMemoryless) {
        why = "memoryless texture";
        return nullptr;
    }
    // A slice other than 0 is refused because the storage is indexed by level alone. The level is
    // counted within this texture, not within the storage behind it.
    if (slice != 0 || level >= texture->mipmapLevelCount()) {
        why = fmt::format("slice {} / level {} outside the texture ({} levels)", slice, level,
                          texture->mipmapLevelCount());
        return nullptr;
    }
    // A texture can start partway down its storage, so its own level is shifted by the base level:
    // with base level 2, level 1 is the storage's levels[3]. Callers keep the returned pointer in
    // their recorded command, so that entry must stay in place until the command has run.
    const auto& l = ResourceAccess::storage(texture).levels[ResourceAccess::base_level(texture) + level];
    // Each origin is tested before it is subtracted, so the unsigned differences cannot wrap, as
    // origin plus size could. On a level 256 wide, x 200 with width 60 is refused because only 56
    // texels remain. Empty boxes are refused too, which pitched_span relies on.
    if (s.width == 0 || s.height == 0 || s.depth == 0 || o.x > l.width || s.width > l.width - o.x ||
        o.y > l.height || s.height > l.height - o.y || o.z > l.depth || s.depth > l.depth - o.z) {
        why = fmt::format("box ({}, {}, {}) + ({}, {}, {}) outside level {} of {}x{}x{}", o.x, o.y, o.z, s.width,
                          s.height, s.depth, level, l.width, l.height, l.depth);
        return nullptr;
    }
    return &l;
}

// Bytes a pitched box of rows and images spans from its first byte.
bool pitched_span(const Size& s, NS::UInteger row_bytes, NS::UInteger bytes_per_row, NS::UInteger bytes_per_image,
                  NS::UInteger& span, std::string& why) {
    if (bytes_per_row < row_bytes) {
        why = fmt::format("{} bytes per row are fewer than the {} bytes of a row", bytes_per_row, row_bytes);
        return false;
    }
    // The image pitch matters only when a second image follows, so a copy of depth 1 may pass 0
    // here.
    if (s.depth > 1 && bytes_per_image < bytes_per_row * s.height) {
        why = fmt::format("{} bytes per image are fewer than {} rows of {} bytes", bytes_per_image, s.height,
                          bytes_per_row);
        return false;
    }
    // The last image counts only up to its last row, and that row only its own bytes without
    // padding. A box of 4x3x2 texels at 4 bytes each, with 32 bytes per row and 96 per image,
    // spans 96 + 64 + 16 = 176 bytes, not 192. No dimension may be 0, or the subtractions wrap;
    // callers run texture_box first.
    span = (s.depth - 1) * bytes_per_image + (s.height - 1) * bytes_per_row + row_bytes;
    return true;
}

// Tests that offset and length lie inside the buffer, and otherwise puts the reason in why. The
// length is compared with what remains after the offset, so a huge length cannot wrap round: in
// 100 bytes, 90+20 fails because 20 exceeds 10. An empty range passes, even at the very end.
bool buffer_range(const Buffer* buffer, NS::UInteger offset, NS::UInteger length, std::string& why) {
    if (!buffer) {
        why = "no buffer";
        return false;
    }
    if (offset > buffer->length() || length > buffer->length() - offset) {
        why = fmt::format("bytes {}+{} outside the buffer of {} bytes", offset, length, buffer->length());
        return false;
    }
    return true;
}

// Byte distance of a texel from the start of its level. With an image pitch of 4096, a row pitch
// of 64 and 4 bytes per pixel, origin (3, 2, 1) gives 4096 + 128 + 12 = 4236.
size_t box_offset(const TextureStorage::Level& l, const Origin& o, uint32_t bpp) {
    return o.z * l.image_pitch + o.y * l.row_pitch + o.x * bpp;
}

}  // namespace

BlitCommandEncoder::BlitCommandEncoder(CommandBuffer* command_buffer)
    : NS::Referencing<BlitCommandEncoder, CommandEncoder>(command_buffer) {}

// Checks both ranges now and moves the bytes later, when the device thread runs the command. It
// works on the GPU copies, so CPU writes to a managed source count only after didModifyRange.
void BlitCommandEncoder::copyFromBuffer(const Buffer* source, NS::UInteger sourceOffset, const Buffer* destination,
                                        NS::UInteger destinationOffset, NS::UInteger size) {
    const char* op = "MTL::BlitCommandEncoder::copyFromBuffer";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    std::string why;
    if (!buffer_range(source, sourceOffset, size, why) || !buffer_range(destination, destinationOffset, size, why)) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {}", op, why));
        return;
    }
    CommandBufferAccess::keep(cb, source);
    CommandBufferAccess::keep(cb, destination);
    // The closure holds plain pointers and relies on the two keep calls above for their lifetime
    // in a retained buffer. It uses memmove because source and destination may be overlapping
    // ranges of one buffer.
    CommandBufferAccess::record(cb, [=](Execution&) {
        std::memmove(ResourceAccess::gpu(destination) + destinationOffset, ResourceAccess::gpu(source) + sourceOffset,
                     size);
    });
}

void BlitCommandEncoder::copyFromBuffer(const Buffer* source, NS::UInteger sourceOffset,
                                        NS::UInteger sourceBytesPerRow, NS::UInteger sourceBytesPerImage,
                                        Size sourceSize, const Texture* destination, NS::UInteger destinationSlice,
                                        NS::UInteger destinationLevel, Origin destinationOrigin, BlitOption) {
    const char* op = "MTL::BlitCommandEncoder::copyFromBuffer (to texture)";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    std::string why;
    NS::UInteger span = 0;
    const TextureStorage::Level* level =
        texture_box(destination, destinationSlice, destinationLevel, destinationOrigin, sourceSize, why);
    // The destination may be null when texture_box fails, so its storage is read only once a level
    // was found.
    const uint32_t bpp = level ? ResourceAccess::storage(destination).bytes_per_pixel : 0;
    // The order matters: the span is known only after pitched_span succeeds, and stopping at the
    // first failure leaves its reason in why for the refusal message.
    if (!level || !pitched_span(sourceSize, sourceSize.width * bpp, sourceBytesPerRow, sourceBytesPerImage, span, why) ||
        !buffer_range(source, sourceOffset, span, why)) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {}", op, why));
        return;
    }
    CommandBufferAccess::keep(cb, source);
    CommandBufferAccess::keep(cb, destination);
    // Everything is captured by value, since the arguments and locals are gone by the time this
    // runs. The texture side uses the level's own pitches and the buffer side the caller's.
    CommandBufferAccess::record(cb, [=](Execution&) {
        mtl_cpu::copy_box(level->gpu + box_offset(*level, destinationOrigin, bpp), level->row_pitch,
                          level->image_pitch, ResourceAccess::gpu(source) + sourceOffset, sourceBytesPerRow,
                          sourceBytesPerImage, sourceSize.width * bpp, sourceSize.height, sourceSize.depth);
    });
}

void BlitCommandEncoder::copyFromTexture(const Texture* source, NS::UInteger sourceSlice, NS::UInteger sourceLevel,
                                         Origin sourceOrigin, Size sourceSize, const Texture* destination,
                                         NS::UInteger destinationSlice, NS::UInteger destinationLevel,
                                         Origin destinationOrigin) {
    const char* op = "MTL::BlitCommandEncoder::copyFromTexture";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    std::string why;
    const TextureStorage::Level* from = texture_box(source, sourceSlice, sourceLevel, sourceOrigin, sourceSize, why);
    // The destination is tested only if the source passed, so why keeps the first failure. The
    // same size is checked against both levels, as nothing is scaled.
    const TextureStorage::Level* to =
        from ? texture_box(destination, destinationSlice, destinationLevel, destinationOrigin, sourceSize, why) : nullptr;
    // Rows are copied as raw bytes with no conversion, so the formats must be equal. That also
    // lets the source's bytes per pixel serve for both sides below.
    if (to && source->pixelFormat() != destination->pixelFormat()) {
        why = fmt::format("pixel formats differ ({} and {})", static_cast<unsigned>(source->pixelFormat()),
                          static_cast<unsigned>(destination->pixelFormat()));
        to = nullptr;
    }
    if (!to) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {}", op, why));
        return;
    }
    const uint32_t bpp = ResourceAccess::storage(source).bytes_per_pixel;
    CommandBufferAccess::keep(cb, source);
    CommandBufferAccess::keep(cb, destination);
    CommandBufferAccess::record(cb, [=](Execution&) {
        mtl_cpu::copy_box(to->gpu + box_offset(*to, destinationOrigin, bpp), to->row_pitch, to->image_pitch,
                          from->gpu + box_offset(*from, sourceOrigin, bpp), from->row_pitch, from->image_pitch,
                          sourceSize.width * bpp, sourceSize.height, sourceSize.depth);
    });
}

void BlitCommandEncoder::copyFromTexture(const Texture* source, NS::UInteger sourceSlice, NS::UInteger sourceLevel,
                                         Origin sourceOrigin, Size sourceSize, const Buffer* destination,
                                         NS::UInteger destinationOffset, NS::UInteger destinationBytesPerRow,
                                         NS::UInteger destinationBytesPerImage, BlitOption) {
    const char* op = "MTL::BlitCommandEncoder::copyFromTexture (to buffer)";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    std::string why;
    NS::UInteger span = 0;
    const TextureStorage::Level* level = texture_box(source, sourceSlice, sourceLevel, sourceOrigin, sourceSize, why);
    const uint32_t bpp = level ? ResourceAccess::storage(source).bytes_per_pixel : 0;
    // Same chain of checks as for the copy from a buffer, with the roles swapped: here the
    // destination buffer must hold the whole pitched span.
    if (!level ||
        !pitched_span(sourceSize, sourceSize.width * bpp, destinationBytesPerRow, destinationBytesPerImage, span, why) ||
        !buffer_range(destination, destinationOffset, span, why)) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {}", op, why));
        return;
    }
    CommandBufferAccess::keep(cb, source);
    CommandBufferAccess::keep(cb, destination);
    CommandBufferAccess::record(cb, [=](Execution&) {
        mtl_cpu::copy_box(ResourceAccess::gpu(destination) + destinationOffset, destinationBytesPerRow,
                          destinationBytesPerImage, level->gpu + box_offset(*level, sourceOrigin, bpp), level->row_pitch,
                          level->image_pitch, sourceSize.width * bpp, sourceSize.height, sourceSize.depth);
    });
}

// Copies slice 0 level by level through the overload that takes origins and sizes, which does the
// checking and recording for each level. Nulls are caught first because the level counts are read
// here.
void BlitCommandEncoder::copyFromTexture(const Texture* source, const Texture* destination) {
    if (!source || !destination) {
        if (CommandBuffer* cb = open_buffer("MTL::BlitCommandEncoder::copyFromTexture")) {
            CommandBufferAccess::refuse(cb, "MTL::BlitCommandEncoder::copyFromTexture: no texture");
        }
        return;
    }
    // Only levels that both textures have are copied: 4 levels into 3 gives three copies.
    const NS::UInteger levels = std::min(source->mipmapLevelCount(), destination->mipmapLevelCount());
    for (NS::UInteger l = 0; l < levels; ++l) {
        // The box is the full source level. If the destination's level is smaller, texture_box
        // refuses that copy rather than clipping it.
        const auto& sl = ResourceAccess::storage(source).levels[ResourceAccess::base_level(source) + l];
        copyFromTexture(source, 0, l, Origin(0, 0, 0), Size(sl.width, sl.height, sl.depth), destination, 0, l,
                        Origin(0, 0, 0));
    }
}

// Brings GPU results back to the copy the CPU reads, the opposite direction to
// Buffer::didModifyRange. Only managed resources keep two copies, so other storage modes and null
// return without recording or refusing anything.
void BlitCommandEncoder::synchronizeResource(const Resource* resource) {
    const char* op = "MTL::BlitCommandEncoder::synchronizeResource";
    CommandBuffer* cb = open_buffer(op);
    if (!cb || !resource || resource->storageMode() != StorageModeManaged) return;
    CommandBufferAccess::keep(cb, resource);
    if (const auto* buffer = dynamic_cast<const Buffer*>(resource)) {
        CommandBufferAccess::record(cb, [=](Execution&) {
            std::memcpy(ResourceAccess::cpu(buffer), ResourceAccess::gpu(buffer), buffer->length());
        });
    } else if (const auto* texture = dynamic_cast<const Texture*>(resource)) {
        // Each level visible through this texture gets its own command; synchronizeTexture adds
        // the base level.
        for (NS::UInteger l = 0; l < texture->mipmapLevelCount(); ++l) synchronizeTexture(texture, 0, l);
    }
}

void BlitCommandEncoder::synchronizeTexture(const Texture* texture, NS::UInteger slice, NS::UInteger level) {
    const char* op = "MTL::BlitCommandEncoder::synchronizeTexture";
    CommandBuffer* cb = open_buffer(op);
    if (!cb || !texture || texture->storageMode() != StorageModeManaged) return;
    // Reached only for managed textures, so a wrong level on one of another storage mode is
    // ignored, not refused.
    if (slice != 0 || level >= texture->mipmapLevelCount()) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: slice {} / level {} outside the texture", op, slice, level));
        return;
    }
    CommandBufferAccess::keep(cb, texture);
    const auto* l = &ResourceAccess::storage(texture).levels[ResourceAccess::base_level(texture) + level];
    CommandBufferAccess::record(cb, [=](Execution&) {
        // The two pointers can name the same memory; then there is nothing to bring back, and
        // memcpy must not be given overlapping ranges.
        if (l->cpu != l->gpu) std::memcpy(l->cpu, l->gpu, l->size);
    });
}

// Sets each byte of the range to value, in the GPU copy only. The contents() of a managed buffer
// show the fill after a synchronizeResource that follows it.
void BlitCommandEncoder::fillBuffer(const Buffer* buffer, NS::Range range, uint8_t value) {
    const char* op = "MTL::BlitCommandEncoder::fillBuffer";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    std::string why;
    if (!buffer_range(buffer, range.location, range.length, why)) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: {}", op, why));
        return;
    }
    CommandBufferAccess::keep(cb, buffer);
    CommandBufferAccess::record(
        cb, [=](Execution&) { std::memset(ResourceAccess::gpu(buffer) + range.location, value, range.length); });
}

// Fills each level after the first by averaging texels of the level above it. Level 0 is only
// read, and a texture with one level is left unchanged.
void BlitCommandEncoder::generateMipmaps(const Texture* texture) {
    const char* op = "MTL::BlitCommandEncoder::generateMipmaps";
    CommandBuffer* cb = open_buffer(op);
    if (!cb) return;
    if (!texture) {
        CommandBufferAccess::refuse(cb, fmt::format("{}: no texture", op));
        return;
    }
    CommandBufferAccess::keep(cb, texture);
    // The view is built while encoding and captured by value, so the command does not touch the
    // texture object itself.
    const mtl_cpu::TextureView view = mtl_cpu::gpu_view(texture);
    CommandBufferAccess::record(cb, [view](Execution&) {
        // Levels must go in ascending order, since each one reads the level written just before
        // it.
        for (uint32_t l = 1; l < view.levels.size(); ++l) {
            const auto& src = view.levels[l - 1];
            const auto& dst = view.levels[l];
            for (uint32_t z = 0; z < dst.depth; ++z) {
                for (uint32_t y = 0; y < dst.height; ++y) {
                    for (uint32_t x = 0; x < dst.width; ++x) {
                        mtl_cpu::float4 sum{};
                        int n = 0;
                        // A dimension that has already shrunk to 1 contributes one sample, not
                        // two, so n is 8 for a full 3D block, 4 for a flat one and 2 for an 8x1
                        // row.
                        for (uint32_t dz = 0; dz < (src.depth > 1 ? 2u : 1u); ++dz) {
                            for (uint32_t dy = 0; dy < (src.height > 1 ? 2u : 1u); ++dy) {
                                for (uint32_t dx = 0; dx < (src.width > 1 ? 2u : 1u); ++dx) {
                                    // Texel x averages source columns 2x and 2x + 1, so x 3 reads
                                    // 6 and 7. The clamp keeps reads inside the source level.
                                    const auto v = view.read(std::min(2 * x + dx, src.width - 1),
                                                             std::min(2 * y + dy, src.height - 1),
                                                             std::min(2 * z + dz, src.depth - 1), l - 1);
                                    for (int c = 0; c < 4; ++c) sum[c] += v[c];
                                    ++n;
                                }
                            }
                        }
                        // Dividing by the number of samples taken, not a fixed 4 or 8, keeps the
                        // brightness right when a side is 1.
                        for (auto& c : sum) c /= static_cast<float>(n);
                        view.write(sum, x, y, z, l);
                    }
                }
            }
        }
    });
}

}  // namespace MTL
