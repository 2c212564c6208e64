// Header readers of the formats handed to OpenImageIO whose headers are plain fields or lines of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwel::image {

// What a header says about the picture.
struct header_fields {
    uint64_t width = 0, height = 0;
    bool float_samples = false;  // decoded as 32-bit floats
    uint64_t decoder_bytes = 0;  // the decoder's own whole-picture buffer, where it keeps one
};

// Each reads the header of bytes that carry its format's signature; false with the reason in `why` when the
// header is incomplete or refused.
bool read_bmp_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);
bool read_gif_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);
bool read_png_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);
bool read_tga_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);
bool read_webp_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);
bool read_dpx_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);
bool read_pnm_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);
bool read_hdr_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why);

}  // namespace kwel::image
