// Bitmap-font text from one RGBA8 glyph atlas: measuring, and drawing into a draw list, the runtime's
// geometry builder or a CPU RGBA8 image.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

#include "kwel/system/handles.h"
#include "qel/common/burn_in_font.h"

struct ImDrawList;

namespace kwel::system {
class geometry_builder;
}

namespace qel {

class CustomFontLoader {
public:
    explicit CustomFontLoader(const Font* font) : font(font) {}

    // Maps every glyph of the font by code point and binds the atlas pixels (not owned). make_texture
    // also uploads the atlas as a texture through the runtime's registry, which must be running (and the
    // interface library linked). The texture and draw-list parts are defined in custom_font_draw.cpp.
    bool init(int atlas_width, int atlas_height, const unsigned char* pixels, int channels,
              bool make_texture);
    // Releases the texture at once and drops the glyph map; the atlas binding stays.
    void release();

    // Atlas rectangle (0..1) and the glyph's size and origin at the current scale. A character without
    // a glyph leaves the outputs as they were. A char is sign-extended to its code point.
    void get_char_uv(char c, glm::vec2& uv_min, glm::vec2& uv_max, glm::vec2& size, glm::vec2& origin) const;
    void get_char_uv(wchar_t c, glm::vec2& uv_min, glm::vec2& uv_max, glm::vec2& size,
                     glm::vec2& origin) const;

    // Line size of the text at the current scale and spacing; a character without a glyph adds only the
    // spacing.
    void text_size(const char* text, glm::vec2& size) const;
    void text_size(const wchar_t* text, glm::vec2& size) const;

    // Draws the text with its line's top-left corner at position, one textured quad of the atlas texture
    // per glyph. The draw-list forms draw in the packed colour and need the atlas texture; the
    // geometry-builder form draws in white and needs only the glyph map (its float argument is unused).
    void print(ImDrawList* draw_list, glm::vec2 position, const char* text, std::uint32_t colour) const;
    void print(ImDrawList* draw_list, glm::vec2 position, const wchar_t* text, std::uint32_t colour) const;
    void print(kwel::system::geometry_builder& builder, glm::vec2 position, const char* text, float) const;

    // Burns the text into an RGBA8 image held as one word per pixel, R in the lowest byte; covered
    // pixels become opaque, the rest stay untouched. The float argument is unused.
    void print_to_buffer(glm::vec2 position, const char* text, float, std::uint32_t* buffer, int width,
                         int height);

    const Font* font;
    float spacing = 0.0f;  // extra advance after each glyph, times scale
    float scale = 1.0f;    // size factor of every glyph metric
    std::unordered_map<std::uint32_t, const Character*> glyphs;
    kwel::system::texture texture;
    const unsigned char* atlas = nullptr;
    std::vector<std::uint8_t> scaled_atlas;  // the atlas at the current scale, for print_to_buffer
    std::int32_t max_origin_y = 0;

private:
    // Calls quad(top_left, bottom_right, uv_min, uv_max) per glyph along the pen.
    template <class Char, class Quad>
    void layout(glm::vec2 position, const Char* text, Quad&& quad) const;
    template <class Char>
    void print_draw_list(ImDrawList* draw_list, glm::vec2 position, const Char* text,
                         std::uint32_t colour) const;
    void lookup(std::uint32_t code_point, glm::vec2& uv_min, glm::vec2& uv_max, glm::vec2& size,
                glm::vec2& origin) const;
    void rescale_atlas();
};

template <class Char, class Quad>
void CustomFontLoader::layout(glm::vec2 position, const Char* text, Quad&& quad) const {
    if (glyphs.empty() || !text) return;
    const float top = static_cast<float>(max_origin_y) * scale;
    glm::vec2 pen = position;
    for (; *text; ++text) {
        glm::vec2 uv_min(0.0f), uv_max(0.0f), size(0.0f), origin(0.0f);
        get_char_uv(*text, uv_min, uv_max, size, origin);
        if (size.x > 0.0f && size.y > 0.0f) {
            const glm::vec2 top_left(pen.x - origin.x, pen.y - origin.y + top);
            quad(top_left, top_left + size, uv_min, uv_max);
        }
        pen.x += spacing * scale + size.x - origin.x;
    }
}

}  // namespace qel
