// Plain-loop RGB888 to RGBA8888 widening with vImage's buffer rules (row strides, optional alpha plane).
#include "vimage.h"

// Checks the buffers before writing anything, then widens row by row, stepping 3 bytes in the
// source and 4 in the destination. The destination's size sets the area, so a larger source or
// alpha plane is cropped to its top-left part.
vImage_Error vImageConvert_RGB888toRGBA8888(const vImage_Buffer* src, const vImage_Buffer* alpha,
                                            Pixel_8 alpha_value, const vImage_Buffer* dest, bool premultiply,
                                            vImage_Flags /*flags*/) {
    if (!src || !dest || !src->data || !dest->data) return kvImageNullPointerArgument;
    const vImagePixelCount width = dest->width, height = dest->height;
    if (src->width < width || src->height < height) return kvImageBufferSizeMismatch;
    if (alpha && (!alpha->data || alpha->width < width || alpha->height < height))
        return kvImageBufferSizeMismatch;

    for (vImagePixelCount y = 0; y < height; ++y) {
        const auto* s = static_cast<const uint8_t*>(src->data) + y * src->rowBytes;
        const auto* a = alpha ? static_cast<const uint8_t*>(alpha->data) + y * alpha->rowBytes : nullptr;
        auto* d = static_cast<uint8_t*>(dest->data) + y * dest->rowBytes;
        for (vImagePixelCount x = 0; x < width; ++x, s += 3, d += 4) {
            const unsigned av = a ? a[x] : alpha_value;
            if (premultiply) {
                // Adding 127 before the division rounds to the nearest value: colour 200 with
                // alpha 128 gives (25600 + 127) / 255 = 100. Alpha 255 leaves the colour
                // unchanged.
                for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * av + 127) / 255);
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
            d[3] = static_cast<uint8_t>(av);
        }
    }
    return kvImageNoError;
}
