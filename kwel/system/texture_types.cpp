// Texture slot reset and the byte sizes of the runtime's pixel formats.
#include "kwel/system/texture_types.h"

namespace kwel::system {

// Clears a texture slot and gives the byte size of a pixel format. reset nulls the GPU pointers
// without releasing them, so whatever owns those objects must let go of them first; the slot comes
// back holding one reference.
void texture_data::reset() {
    desc = texture_desc{};
    textures[0] = textures[1] = nullptr;
    depth_stencil_texture = nullptr;
    sampler = nullptr;
    owns_textures = true;
    linked_texture = texture{};
    active_index = 0;
    last_use_frame = 0;
    ref_count = 1;
}

int texture_pixelformat_bytesize(texture::pixel_format format) {
    const auto value = static_cast<std::uint32_t>(format);
    if (value >= 1 && value <= 4) return 1;
    if (value >= 5 && value <= 13) return 2;
    if (value >= 14 && value <= 28) return 4;
    if (value >= 29 && value <= 36) return 8;
    if (value >= 37 && value <= 39) return 16;
    return 0;
}

}  // namespace kwel::system
