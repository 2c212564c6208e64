// The burn-in bitmap font: glyph records, descriptor and RGBA8 atlas of the legend's label font.
#pragma once

#include <cstdint>

namespace qel {

// One glyph: atlas rectangle and the origin that places it on the baseline.
struct Character {
    std::int32_t codePoint;
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
    std::int32_t originX;  // how far the origin lies right of the glyph's left edge
    std::int32_t originY;  // distance from the glyph's top edge down to the baseline
};

struct Font {
    const char* name;
    std::int32_t size;
    std::int32_t bold;
    std::int32_t italic;
    std::int32_t width;   // atlas width in pixels
    std::int32_t height;  // atlas height in pixels
    std::int32_t characterCount;
    const Character* characters;
};

constexpr int futura_glyph_count = 15;
constexpr int burn_in_atlas_width = 119;
constexpr int burn_in_atlas_height = 50;

extern const Character characters_Futura[futura_glyph_count];
extern const Font font_Futura;
// 119 x 50 pixels, R, G, B, A: white glyphs with coverage in alpha, (0, 0, 0, 0) elsewhere.
extern const unsigned char burn_in_font_data[burn_in_atlas_width * burn_in_atlas_height * 4];

}  // namespace qel
