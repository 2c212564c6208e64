// Build-time generator: renders the burn-in font's glyphs from a TrueType file into their atlas rectangles.
#include <cstdio>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "qel/common/burn_in_font.h"

namespace {

// Turns a TrueType font into a C++ source file that holds the atlas as a byte array. main loads
// the font, starts from a fully transparent atlas, has render_glyph fill the rectangle of each
// entry in characters_Futura and prints the bytes. Taking the rectangles from that table keeps the
// pixels in step with the glyph records. A font file that cannot be opened yields an empty vector,
// which main reports as an error.
std::vector<unsigned char> read_file(const char* path) {
    std::vector<unsigned char> bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        unsigned char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// Renders one glyph stretched to fill its rectangle (less a one-pixel margin for the anti-aliased edge).
void render_glyph(const stbtt_fontinfo& font, const qel::Character& c, std::vector<unsigned char>& atlas) {
    int x0, y0, x1, y1;
    // A character without an outline leaves its rectangle transparent; the size checks also keep
    // the divisions below from dividing by zero.
    if (!stbtt_GetCodepointBox(&font, c.codePoint, &x0, &y0, &x1, &y1) || x1 <= x0 || y1 <= y0) return;
    // Width and height scale separately, so proportions follow the table, not the font: the 17 by
    // 22 record of '0' gets an outline of 16 by 21 pixels.
    const float sx = (c.width - 1) / static_cast<float>(x1 - x0);
    const float sy = (c.height - 1) / static_cast<float>(y1 - y0);
    int w, h, xoff, yoff;
    unsigned char* bitmap = stbtt_GetCodepointBitmap(&font, sx, sy, c.codePoint, &w, &h, &xoff, &yoff);
    // The bitmap's size is rounded to whole pixels, so both limits are needed to keep a glyph out
    // of its neighbours.
    for (int row = 0; row < h && row < c.height; ++row) {
        for (int col = 0; col < w && col < c.width; ++col) {
            // Four bytes per pixel, row by row: the top-left pixel of '2' at (63, 28) starts at 4
            // * (28 * 119 + 63) = 13580.
            unsigned char* px = &atlas[4 * ((c.y + row) * qel::burn_in_atlas_width + c.x + col)];
            const unsigned char coverage = bitmap[row * w + col];
            if (coverage == 0) continue;
            px[0] = px[1] = px[2] = 255;
            px[3] = coverage;
        }
    }
    stbtt_FreeBitmap(bitmap, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: burn_in_font_generator <font.ttf> <output.cpp>\n");
        return 2;
    }
    const std::vector<unsigned char> ttf = read_file(argv[1]);
    // stb_truetype keeps a pointer into ttf, so ttf must outlive font.
    stbtt_fontinfo font;
    if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) {
        std::fprintf(stderr, "burn_in_font_generator: cannot read font %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> atlas(qel::burn_in_atlas_width * qel::burn_in_atlas_height * 4, 0);
    for (const qel::Character& c : qel::characters_Futura) render_glyph(font, c, atlas);

    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "burn_in_font_generator: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "// Generated at build time from %s: the burn-in font atlas.\n", argv[1]);
    std::fprintf(out, "#include \"qel/common/burn_in_font.h\"\n\nnamespace qel {\n\n");
    std::fprintf(out, "const unsigned char burn_in_font_data[%zu] = {", atlas.size());
    for (std::size_t i = 0; i < atlas.size(); ++i) std::fprintf(out, "%s%u,", i % 24 ? "" : "\n", atlas[i]);
    std::fprintf(out, "\n};\n\n}  // namespace qel\n");
    // Closing flushes buffered text, so a full disk may show only here; the exit code passes it
    // on.
    return std::fclose(out) == 0 ? 0 : 1;
}
