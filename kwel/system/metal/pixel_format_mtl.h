// Translation between the runtime's pixel formats and Metal's.
#pragma once

#include <Metal/MTLPixelFormat.hpp>

#include "kwel/system/handles.h"

namespace kwel::system {

// The Metal format of a runtime format; the invalid format for values outside 1..41.
MTL::PixelFormat to_mtl_pixel_format(texture::pixel_format format);
// The runtime format of a Metal format; 0 for every Metal format without one.
texture::pixel_format from_mtl_pixel_format(MTL::PixelFormat format);

}  // namespace kwel::system
