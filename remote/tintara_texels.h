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

// The texel table of a float table at an opacity: for each entry i below the last, what every level
// between the centres of entries i and i + 1 codes a pixel to, where that needs no arithmetic. When both
// entries are equal and finite at opacity 1, alpha 1 codes every such pixel to the entry's colour as a
// texel (RGBA byte order) and alpha 0 leaves the pixel unchanged; every other entry is k_texel_computed.
// out holds entries words; the last is k_texel_computed.
void make_texel_table(const float* rgba, int entries, float opacity, std::uint32_t* out);

// Codes count RGBA8 pixels into count texels (RGBA byte order, or BGRA when bgra is set): exactly the
// bytes that the program's float results would be stored as. texel_table is make_texel_table's result for
// this table and opacity.
void code_texels(const std::uint8_t* pixels, int count, const float_table& table,
                 const std::uint32_t* texel_table, std::int32_t processing_mode, float opacity, bool bgra,
                 std::uint8_t* out);

// A float colour channel stored as an 8-bit unorm: clamped to 0..1 (NaN gives 0), rounded half up.
inline std::uint8_t unorm8_of(float v) {
    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(clamped * 255.0f) + 0.5));
}

}  // namespace qel::shaders
