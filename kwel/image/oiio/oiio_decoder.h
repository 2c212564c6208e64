// C interface of the OpenImageIO decoder module (kwel_image_oiio), resolved by kwel_image with dlsym.
#pragma once

#include <cstddef>

extern "C" {

struct kwel_oiio_image {
    int width = 0, height = 0;
    int file_channels = 0;             // channels in the file
    int channels = 0;                  // channels in `samples`: the file's first 1 to 4
    int is_float = 0;                  // samples are 32-bit floats (half and float files), else 8-bit
    unsigned char* samples = nullptr;  // width x height x channels samples, interleaved; malloc'd
    unsigned char* icc = nullptr;      // the embedded ICC profile when its samples are bytes; malloc'd
    size_t icc_size = 0;
    size_t decoded_bytes = 0;  // what the picture decodes to: width x height x 4 samples
    char error[1024] = {};
};

enum kwel_oiio_status {
    kwel_oiio_ok = 0,
    kwel_oiio_open_failed,
    kwel_oiio_too_large,
    kwel_oiio_read_failed,
    kwel_oiio_exception,
    kwel_oiio_over_budget
};

// Decodes the first subimage of a file's bytes with the decoder of `format` (OpenImageIO's name, e.g.
// "gif"), which reads only those bytes. A picture that decodes to more than `max_decoded` bytes (see
// decoded_bytes) is refused before its pixels are read.
int kwel_oiio_decode(const char* format, const void* bytes, size_t size, size_t max_decoded,
                     kwel_oiio_image* out);
// Releases what a decode allocated.
void kwel_oiio_release(kwel_oiio_image* image);

using kwel_oiio_decode_fn = decltype(&kwel_oiio_decode);
using kwel_oiio_release_fn = decltype(&kwel_oiio_release);
}
