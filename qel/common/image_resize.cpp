// The one translation unit that compiles stb_image_resize, privately, for the product code.
#include "qel/common/image_resize.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace qel {

bool resize_rgba8_srgb_premultiplied(const unsigned char* source, int source_width, int source_height,
                                     unsigned char* destination, int destination_width,
                                     int destination_height) {
    return stbir_resize_uint8_srgb(source, source_width, source_height, 0, destination, destination_width,
                                   destination_height, 0, 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED) != 0;
}

}  // namespace qel
