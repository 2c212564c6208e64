// RGBA8 image rescaling through stb_image_resize, for the burn-in font's scaled atlas.
#pragma once

namespace qel {

// Resizes tightly packed RGBA8 pixels in sRGB space, alpha in channel 3 and treated as premultiplied.
bool resize_rgba8_srgb_premultiplied(const unsigned char* source, int source_width, int source_height,
                                     unsigned char* destination, int destination_width,
                                     int destination_height);

}  // namespace qel
