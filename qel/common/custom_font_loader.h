// Bitmap-font text from one RGBA8 glyph atlas: the loader's glyph map and atlas binding.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kwel/system/handles.h"
#include "qel/common/font_futura.h"

namespace qel {

class CustomFontLoader {
public:
    explicit CustomFontLoader(const Font* font) : font(font) {}

    // Maps every glyph of the font by code point and binds the atlas pixels (not owned).
    // make_texture asks for a GPU copy of the atlas; without a texture registry the loader stays CPU-only.
    bool init(int atlas_width, int atlas_height, const unsigned char* pixels, int channels,
              bool make_texture);
    // Drops the GPU texture and the glyph map; the atlas binding stays.
    void release();

    const Font* font;
    float spacing = 0.0f;  // extra advance after each glyph, times scale
    float scale = 1.0f;    // size factor of every glyph metric
    std::unordered_map<std::uint32_t, const Character*> glyphs;
    kwel::system::texture texture;
    const unsigned char* atlas = nullptr;
    std::vector<std::uint8_t> scaled_atlas;
    std::int32_t max_origin_y = 0;
};

}  // namespace qel
