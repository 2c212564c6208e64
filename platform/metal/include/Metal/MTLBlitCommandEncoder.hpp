// Stand-in for Metal's blit encoder: bounds-checked copies, resource synchronisation and mipmaps.
#pragma once

#include "MTLCommandEncoder.hpp"
#include "MTLTypes.hpp"

namespace MTL {

class Buffer;
class Texture;
class Resource;

enum BlitOption : NS::UInteger { BlitOptionNone = 0 };

// Every copy checks its byte counts and regions against the resources when it is encoded; a copy that
// does not fit is refused with a log line, writes nothing, and fails its command buffer.
class BlitCommandEncoder : public NS::Referencing<BlitCommandEncoder, CommandEncoder> {
public:
    void copyFromBuffer(const Buffer* source, NS::UInteger sourceOffset, const Buffer* destination,
                        NS::UInteger destinationOffset, NS::UInteger size);
    void copyFromBuffer(const Buffer* source, NS::UInteger sourceOffset, NS::UInteger sourceBytesPerRow,
                        NS::UInteger sourceBytesPerImage, Size sourceSize, const Texture* destination,
                        NS::UInteger destinationSlice, NS::UInteger destinationLevel, Origin destinationOrigin,
                        BlitOption options = BlitOptionNone);
    void copyFromTexture(const Texture* source, NS::UInteger sourceSlice, NS::UInteger sourceLevel,
                         Origin sourceOrigin, Size sourceSize, const Texture* destination,
                         NS::UInteger destinationSlice, NS::UInteger destinationLevel, Origin destinationOrigin);
    void copyFromTexture(const Texture* source, NS::UInteger sourceSlice, NS::UInteger sourceLevel,
                         Origin sourceOrigin, Size sourceSize, const Buffer* destination,
                         NS::UInteger destinationOffset, NS::UInteger destinationBytesPerRow,
                         NS::UInteger destinationBytesPerImage, BlitOption options = BlitOptionNone);
    // Copies every level the two textures share.
    void copyFromTexture(const Texture* source, const Texture* destination);
    // Makes the GPU copy of a managed resource visible to the CPU.
    void synchronizeResource(const Resource* resource);
    void synchronizeTexture(const Texture* texture, NS::UInteger slice, NS::UInteger level);
    void fillBuffer(const Buffer* buffer, NS::Range range, uint8_t value);
    // Fills levels 1.. of the texture by box-filtering the level above.
    void generateMipmaps(const Texture* texture);

private:
    friend class CommandBuffer;
    explicit BlitCommandEncoder(CommandBuffer* command_buffer);
};

}  // namespace MTL
