// CPU colour coding: the per-pixel rule of the GPU consumers, and a log encoding over a linear table.
#pragma once

#include <array>
#include <cstdint>

namespace qel {

// One pixel's inputs and output for tintara::process_pixel.
struct tintara_pixel_settings {
    const float* src = nullptr;  // input R, G, B
    float* dst = nullptr;        // output pixel, `channels` floats (at most 4 written)
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channels = 4;
    const float* table = nullptr;         // 1024 x RGBA float colour table
    const std::uint8_t* strip = nullptr;  // legend strip, RGBA8, rows top to bottom
    std::int32_t strip_x = 0;
    std::int32_t strip_y = 0;
    std::int32_t strip_w = 0;
    std::int32_t strip_h = 0;
};

// The colour-table entry of an input colour: the mode's level (Rec. 709 luma in modes 0 and 1, the two
// saturations in 2 and 3, the hue in 4, 0 otherwise) x 1023, truncated and limited to 0..1023.
int cpu_signal_index(int mode, float r, float g, float b);

// 1024 linear values from about 0.0020016 to 15.7237, rising geometrically between the anchor entries
// 0, 100, 500, 1000 and 1023.
extern const std::array<float, 1024> lin_buf;

// log2 encoding over 14 stops: max(0, min(1, ln(711.1111 x) x 1.4427 / 14)).
float lp(float x);
// lp of lin_buf, interpolated at x in 0..1.
float get_lin(float x);

}  // namespace qel
