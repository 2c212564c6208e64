// The colour-coding program's texel form: RGBA8 pixels coded straight to 8-bit texels, eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::shaders {

// The float table as the program samples it: entry i's red, green, blue and alpha at rgba + i * pitch.
struct float_table {
    const float* rgba = nullptr;
    std::size_t pitch = 4;  // floats from one entry to the next
    int entries = 0;        // at least 2
};

// Texel-table marks. Every coded texel has alpha 255, so these two (alpha 0) cannot be mistaken for one.
constexpr std::uint32_t k_texel_unchanged = 0;  // the pixel keeps its colour, with alpha 255
constexpr std::uint32_t k_texel_computed = 1;   // the float arithmetic decides

// What each pair of neighbouring table entries codes a pixel to where that needs no float arithmetic, one
// word per entry i (the pair i, i + 1; the last word is unused). At opacity 1 with both alphas 1, the coded
// colour is the table's sample itself, and where each channel byte either stays the same from entry i's
// centre to entry i + 1's or changes by one at a fraction found here, low[i] is the texel at fraction 0,
// high[i] the texel at fraction 1 and step[c][i] the least fraction at which channel c (red, green, blue)
// takes its byte of high[i] (2, never reached, when it does not change). Equal entries of alpha 0 leave the
// pixel unchanged (low[i] = k_texel_unchanged). Any other pair is k_texel_computed.
struct texel_tables {
    std::uint32_t* low;
    std::uint32_t* high;
    float* step[3];
};
void make_texel_tables(const float* rgba, int entries, float opacity, const texel_tables& out);

// Codes count RGBA8 pixels into count texels (RGBA byte order, or BGRA when bgra is set): exactly the
// bytes that the program's float results would be stored as. texels is make_texel_tables's result for this
// table and opacity.
struct const_texel_tables {
    const std::uint32_t* low;
    const std::uint32_t* high;
    const float* step[3];
};
void code_texels(const std::uint8_t* pixels, int count, const float_table& table,
                 const const_texel_tables& texels, std::int32_t processing_mode, float opacity, bool bgra,
                 std::uint8_t* out);

// A float colour channel stored as an 8-bit unorm: clamped to 0..1 (NaN gives 0), rounded half up.
inline std::uint8_t unorm8_of(float v) {
    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(clamped * 255.0f) + 0.5));
}

}  // namespace qel::shaders
