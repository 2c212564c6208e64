// OpenEXR headers read before the library reads them: attributes against the file's length, buffer layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwel::image {

// Whether the bytes start with the OpenEXR magic number.
bool is_exr(const uint8_t* data, size_t size);

// True when every attribute of the file's header (of every part's header in a multi-part file) is complete
// and its value, read the way the library reads it (channel lists and previews by their contents,
// fixed-size types by their type, the rest by the size field), fits in the bytes after it. The library
// sizes strings and other values from those fields before reading them, so a few hundred hostile bytes
// could otherwise make it reserve and fill gigabytes.
bool exr_attributes_fit(const uint8_t* data, size_t size);

// What the decoder sizes its buffers from, in an OpenEXR file's (first part's) header.
struct exr_layout {
    struct {
        int32_t min_x = 0, min_y = 0, max_x = -1, max_y = -1;  // inclusive
    } window;
    uint64_t bytes_per_pixel = 0;  // of all channels' samples
    uint8_t compression = 0;
    bool tiled = false;
    uint32_t tile_width = 0, tile_height = 0;
};
// Reads the layout of the first header; false when the header is incomplete or its data window holds no
// pixels.
bool read_exr_layout(const uint8_t* data, size_t size, exr_layout& layout);

// The most a decode of it holds at once: the picture as four floats per pixel, or the decoder's block
// buffers (a tile, or the scan lines compressed together, with every channel), whichever is larger.
uint64_t exr_decoded_bytes(const exr_layout& layout);

}  // namespace kwel::image
