// The picture a file's header declares, read from its bytes before OpenImageIO's decoders see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwel::image {

struct declared_picture {
    const char* format = nullptr;  // OpenImageIO's name of the format: "bmp", "gif", "jpeg", ...
    uint64_t width = 0, height = 0;
    // The largest buffer a decode fills: four samples per pixel (32-bit floats for float formats), or the
    // decoder's own whole-picture buffer where that is larger.
    uint64_t decoded_bytes = 0;
};

// Recognises the formats that are handed to OpenImageIO by their signature (TGA, which has none at its
// start, by its 2.0 footer or a ".tga" or ".tpic" name) and reads the picture their header declares. False,
// with the reason in `why`, for any other file and for a header that is incomplete, declares no pixels,
// declares tables that the decoder would size from it beyond the file, or declares a TGA colour map that
// the file or its pixel indexes overrun.
bool read_declared_picture(const uint8_t* data, size_t size, const std::string& name,
                           declared_picture& picture, std::string& why);

}  // namespace kwel::image
