// Shared body of the image reader harnesses: one reader on the input bytes, its errors caught like a load's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "kwel/image/image.h"

namespace image_fuzz {

using reader = bool (kwel::image::image::*)(kwel::image::ByteReader&);

inline int read_with(reader read, const uint8_t* data, size_t size) {
    kwel::image::image img(1, 1, 3, glm::vec3(0));
    try {
        kwel::image::ByteReader bytes(std::string(reinterpret_cast<const char*>(data), size));
        if ((img.*read)(bytes) && img.get_pixels()) {
            // Touch the whole buffer, so that a size that disagrees with the allocation shows.
            volatile unsigned char sum = 0;
            const size_t n = img.byte_size();
            for (size_t i = 0; i < n; i += 61) sum = sum + img.get_pixels()[i];
            if (n) sum = sum + img.get_pixels()[n - 1];
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace image_fuzz
