// Bitmap-font loader: glyph map, measuring and CPU burn-in (the texture and draw-list parts are in
// custom_font_draw.cpp, in the interface library).
#include "qel/common/custom_font_loader.h"

#include <algorithm>
#include <cmath>

#include "kwel/core/logger.h"
#include "qel/common/image_resize.h"
#include "qel/common/tintara_legend_targets.h"

namespace qel {

namespace {

// Turns a font record into a glyph map keyed by code point, then measures text and blends it into
// a CPU image. init has to come first, because it fills the map through which characters are
// found. Measuring and burning both walk the text with the same kind of advance and take their
// metrics at the current scale. Burning reads its pixels from a copy of the atlas resized to that
// scale, while texture work goes through the installed interface parts.
std::uint32_t code_point(char c) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}
// No sign extension is added here, unlike the char form, where byte 0xE9 becomes 0xFFFFFFE9 and
// matches only a glyph stored under that key.
std::uint32_t code_point(wchar_t c) {
    return static_cast<std::uint32_t>(c);
}

// The scaled metrics of one character; a character without a glyph has zero size and origin.
struct glyph_metrics {
    glm::vec2 uv_min{0.0f}, uv_max{0.0f}, size{0.0f}, origin{0.0f};
};

template <class Char>
glyph_metrics metrics_of(const CustomFontLoader& loader, Char c) {
    // Starts from zeros because a missing glyph leaves the outputs untouched.
    glyph_metrics m;
    loader.get_char_uv(c, m.uv_min, m.uv_max, m.size, m.origin);
    return m;
}

template <class Char>
void measure(const CustomFontLoader& loader, const Char* text, glm::vec2& size) {
    // Reset before the null test, so a null text measures as zero.
    size = glm::vec2(0.0f);
    if (!text) return;
    const float top = static_cast<float>(loader.max_origin_y) * loader.scale;
    for (; *text; ++text) {
        const glyph_metrics m = metrics_of(loader, *text);
        // With spacing 1, scale 1, width 12 and origin x 2, the pen moves by 11.
        size.x += loader.spacing * loader.scale + m.size.x - m.origin.x;
        // The line is as tall as its lowest glyph bottom: height 10, origin y 8 and top 9 reach
        // down to 11.
        size.y = std::max(size.y, m.size.y - m.origin.y + top);
    }
}

// Mixes source over destination by weight a: 200 over 100 at 0.5 gives 150.
std::uint8_t blend_channel(std::uint8_t source, std::uint8_t destination, float a) {
    const float v =
        static_cast<float>(source) / 255.0f * a + static_cast<float>(destination) / 255.0f * (1.0f - a);
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// The map is filled even when the upload fails, so measuring and burning still work after a false
// result. The map points into the font's own records, so the font has to outlive it.
bool CustomFontLoader::init(int atlas_width, int atlas_height, const unsigned char* pixels, int channels,
                            bool make_texture) {
    bool ok = true;
    if (make_texture) {
        const legend::interface_parts* ui = legend::installed_interface();
        if (!ui || !ui->upload_atlas(*this, atlas_width, atlas_height, pixels, channels)) {
            kwel::core::log()->error("CustomFontLoader::init: no runtime for the atlas texture");
            ok = false;
        }
    }
    for (int i = 0; i < font->characterCount; ++i) {
        const Character& c = font->characters[i];
        // When a code point occurs twice, the later record wins.
        glyphs[static_cast<std::uint32_t>(c.codePoint)] = &c;
        // Starts at 0 and only grows, so origins that are all negative leave it at 0.
        max_origin_y = std::max(max_origin_y, c.originY);
    }
    // rescale_atlas reads these pixels again on each burn, as four-byte pixels of the font's width
    // and height, so they must stay alive until the last one.
    atlas = pixels;
    return ok;
}

void CustomFontLoader::release() {
    // The interface part reads the handle, so this has to run before the handle is reset.
    if (!texture.is_null())
        if (const legend::interface_parts* ui = legend::installed_interface()) ui->release_atlas(*this);
    texture = {};
    glyphs.clear();
}

void CustomFontLoader::lookup(std::uint32_t cp, glm::vec2& uv_min, glm::vec2& uv_max, glm::vec2& size,
                              glm::vec2& origin) const {
    const auto it = glyphs.find(cp);
    if (it == glyphs.end()) return;
    const Character& c = *it->second;
    // Texture coordinates are fractions of the unscaled atlas and ignore scale: in an atlas 256
    // wide, x 64 and width 32 give 0.25 to 0.375.
    const glm::vec2 atlas_size(static_cast<float>(font->width), static_cast<float>(font->height));
    uv_min = glm::vec2(static_cast<float>(c.x), static_cast<float>(c.y)) / atlas_size;
    uv_max = glm::vec2(static_cast<float>(c.x + c.width), static_cast<float>(c.y + c.height)) / atlas_size;
    size = glm::vec2(static_cast<float>(c.width), static_cast<float>(c.height)) * scale;
    origin = glm::vec2(static_cast<float>(c.originX), static_cast<float>(c.originY)) * scale;
}

void CustomFontLoader::get_char_uv(char c, glm::vec2& uv_min, glm::vec2& uv_max, glm::vec2& size,
                                   glm::vec2& origin) const {
    lookup(code_point(c), uv_min, uv_max, size, origin);
}

void CustomFontLoader::get_char_uv(wchar_t c, glm::vec2& uv_min, glm::vec2& uv_max, glm::vec2& size,
                                   glm::vec2& origin) const {
    lookup(code_point(c), uv_min, uv_max, size, origin);
}

void CustomFontLoader::text_size(const char* text, glm::vec2& size) const {
    measure(*this, text, size);
}

void CustomFontLoader::text_size(const wchar_t* text, glm::vec2& size) const {
    measure(*this, text, size);
}

// The scaled atlas is rebuilt on every call; its storage is kept, so one scale allocates only once.
void CustomFontLoader::rescale_atlas() {
    // Fractions are cut off, and a negative scale gives 0 instead of wrapping to a huge size in
    // the resize below.
    const int sw = std::max(static_cast<int>(static_cast<float>(font->width) * scale), 0);
    const int sh = std::max(static_cast<int>(static_cast<float>(font->height) * scale), 0);
    scaled_atlas.resize(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4);
    if (sw > 0 && sh > 0 && atlas)
        resize_rgba8_srgb_premultiplied(atlas, font->width, font->height, scaled_atlas.data(), sw, sh);
}

// Rewrites scaled_atlas, so two calls on one loader must not overlap.
void CustomFontLoader::print_to_buffer(glm::vec2 position, const char* text, float, std::uint32_t* buffer,
                                       int width, int height) {
    if (glyphs.empty() || !text || !buffer) return;
    rescale_atlas();
    // Has to be the same expression as the width in rescale_atlas, since it is the row length of
    // the scaled pixels.
    const auto stride =
        static_cast<std::size_t>(std::max(static_cast<int>(static_cast<float>(font->width) * scale), 0));
    const float top = static_cast<float>(max_origin_y) * scale;
    glm::vec2 pen = position;
    for (; *text; ++text) {
        const glyph_metrics m = metrics_of(*this, *text);
        const int cols = static_cast<int>(m.size.x);
        const int rows = static_cast<int>(m.size.y);
        if (cols > 0 && rows > 0) {
            // The glyph's corner in the scaled atlas: the record's x and y times the scale.
            const float sx =
                static_cast<float>(static_cast<int>(static_cast<float>(font->width) * m.uv_min.x)) * scale;
            const float sy =
                static_cast<float>(static_cast<int>(static_cast<float>(font->height) * m.uv_min.y)) * scale;
            for (int i = 0; i < rows; ++i) {
                // Aligns glyphs on a common baseline: pen y 20, top 9 and origin y 8 put row 0 at
                // 21.
                const float dy = pen.y + static_cast<float>(i) - (m.origin.y - top);
                // Rejects NaN and negative positions before the casts to unsigned below.
                if (!(dy >= 0.0f && dy < static_cast<float>(height))) continue;
                const auto source_row = static_cast<std::size_t>(static_cast<float>(i) + sy);
                for (int j = 0; j < cols; ++j) {
                    const float dx = pen.x + static_cast<float>(j) - m.origin.x;
                    if (!(dx >= 0.0f && dx < static_cast<float>(width))) continue;
                    const std::size_t source =
                        4 * (static_cast<std::size_t>(static_cast<float>(j) + sx) + stride * source_row);
                    // Keeps the read inside the buffer when a glyph record reaches past the end of
                    // the atlas.
                    if (source + 4 > scaled_atlas.size()) continue;
                    const std::uint8_t* s = &scaled_atlas[source];
                    const float a = static_cast<float>(s[3]) / 255.0f;
                    if (a <= 0.0f) continue;
                    std::uint32_t& d = buffer[static_cast<std::size_t>(dx) +
                                              static_cast<std::size_t>(dy) * static_cast<std::size_t>(width)];
                    d = static_cast<std::uint32_t>(blend_channel(s[0], static_cast<std::uint8_t>(d), a)) |
                        static_cast<std::uint32_t>(blend_channel(s[1], static_cast<std::uint8_t>(d >> 8), a))
                            << 8 |
                        static_cast<std::uint32_t>(blend_channel(s[2], static_cast<std::uint8_t>(d >> 16), a))
                            << 16 |
                        0xFF000000u;
                }
            }
        }
        // The advance uses the truncated glyph width.
        pen.x += spacing * scale + static_cast<float>(cols) - m.origin.x;
    }
}

}  // namespace qel
