// Checks an OpenEXR file's header attributes against the file's length before the library reads them.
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

}  // namespace kwel::image
