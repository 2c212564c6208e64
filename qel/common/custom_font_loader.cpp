// Glyph map set-up and release of the bitmap-font loader.
#include "qel/common/custom_font_loader.h"

#include <algorithm>

namespace qel {

bool CustomFontLoader::init(int /*atlas_width*/, int /*atlas_height*/, const unsigned char* pixels,
                            int /*channels*/, bool /*make_texture*/) {
    for (int i = 0; i < font->characterCount; ++i) {
        const Character& c = font->characters[i];
        glyphs[static_cast<std::uint32_t>(c.codePoint)] = &c;
        max_origin_y = std::max(max_origin_y, c.originY);
    }
    atlas = pixels;
    return true;
}

void CustomFontLoader::release() {
    texture = {};
    glyphs.clear();
}

}  // namespace qel
