// The colour map of a TGA held against what the file carries, before OpenImageIO's decoder reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwel::image {

// Whether a TGA's colour map (the 18-byte header is in `data`) is one the decoder reads safely: entries of
// 15, 16, 24 or 32 bits, all inside the file; for a colour-mapped picture (types 1 and 9) also a map at
// all, of at least one entry, starting at entry 0 and within the indexes of its pixel depth, and every
// pixel index the file holds inside the map, read through the run-length packets of type 9. The decoder
// indexes its copy of the map with each pixel's index unchecked, so an index past the map reads memory
// that is not the picture's. False with the reason in `why`.
bool tga_colour_map_fits(const uint8_t* data, size_t size, std::string& why);

}  // namespace kwel::image
