// The frame of a JPEG stream as its markers declare it, and the coefficient memory a decoder keeps for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwel::image {

struct jpeg_frame {
    static constexpr int k_max_components = 10;  // libjpeg's limit
    uint32_t width = 0, height = 0;
    int components = 0;
    uint8_t h_sampling[k_max_components] = {}, v_sampling[k_max_components] = {};
    // Progressive, or a first scan that leaves out components: the decoder then keeps every coefficient of
    // the picture until the last scan.
    bool multi_scan = false;
};

// Reads the frame header and the first scan header of a JPEG stream, stepping over the segments before them
// by their lengths. False when the bytes are no JPEG, a segment runs past the end before the first scan, or
// the frame declares no pixels, more components than libjpeg takes or sampling factors outside 1 to 4.
bool read_jpeg_frame(const uint8_t* data, size_t size, jpeg_frame& frame);

// Bytes of the whole-picture coefficient buffer that a decoder keeps for a multi-scan frame (0 for a
// single-scan one): every component's blocks, padded to whole MCUs, at 64 two-byte coefficients each.
uint64_t jpeg_coefficient_bytes(const jpeg_frame& frame);

}  // namespace kwel::image
