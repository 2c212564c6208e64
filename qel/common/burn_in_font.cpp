// Glyph records and descriptor of the burn-in font (DejaVu Sans); the atlas pixels are generated at build
// time.
#include "qel/common/burn_in_font.h"

namespace qel {

const Character characters_Futura[futura_glyph_count] = {
    {48, 102, 0, 17, 22, 1, 20}, {49, 79, 28, 9, 21, -2, 20}, {50, 63, 28, 16, 21, 1, 20},
    {51, 40, 0, 15, 23, 1, 21},  {52, 84, 0, 18, 22, 2, 21},  {53, 17, 28, 16, 22, 1, 20},
    {54, 55, 0, 15, 23, 0, 21},  {55, 0, 28, 17, 22, 1, 20},  {56, 33, 28, 15, 22, 0, 20},
    {57, 48, 28, 15, 22, 0, 20}, {107, 70, 0, 14, 23, 0, 22}, {47, 0, 0, 16, 28, 2, 22},
    {37, 16, 0, 24, 23, 1, 21},  {43, 88, 28, 16, 16, 1, 18}, {45, 104, 28, 9, 6, 2, 9},
};

const Font font_Futura = {
    "Futura", 24, 0, 0, burn_in_atlas_width, burn_in_atlas_height, futura_glyph_count, characters_Futura};

}  // namespace qel
