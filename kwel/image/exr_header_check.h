// Checks an OpenEXR file's header attributes against the file's length before the library reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwel::image {

// Whether the bytes start with the OpenEXR magic number.
bool is_exr(const uint8_t* data, size_t size);

// True when every attribute of the file's header (of every part's header in a multi-part file) is complete
// and names a value size that fits in the bytes after it. The library sizes an attribute's value from that
// field before reading it, so a few hundred hostile bytes could otherwise make it reserve and fill
// gigabytes.
bool exr_attributes_fit(const uint8_t* data, size_t size);

}  // namespace kwel::image
