// Fonts compiled into the program (DejaVu Sans, Sans Bold and Sans Condensed, Font Awesome 4.7 icons).
// The Polish-extended face is DejaVu Sans too, which covers the Polish letters; no CJK fallback face
// ships here.
#pragma once

#include <cstdint>

namespace kwel {

const unsigned char* Helvetica_Regular_ttf_data();
int32_t Helvetica_Regular_ttf_size();
const unsigned char* Helvetica_Regular_pl_ttf_data();
int32_t Helvetica_Regular_pl_ttf_size();
const unsigned char* Helvetica_Cond_ttf_data();
int32_t Helvetica_Cond_ttf_size();
const unsigned char* Helvetica_Bold_ttf_data();
int32_t Helvetica_Bold_ttf_size();

namespace fontawesome5_pro_regular_400 {
const unsigned char* get_fontawesome5_pro_regular_4000_data();
int32_t get_fontawesome5_pro_regular_4000_size();
// Copies the icon font's bytes to destination (at least get_fontawesome5_pro_regular_4000_size bytes).
void get_data(void* destination);
}  // namespace fontawesome5_pro_regular_400

// Icon code points of the newer icon set that 4.7 lacks, each with the 4.7 glyph that stands in for it.
struct icon_remap {
    uint16_t missing;
    uint16_t stand_in;
};
extern const icon_remap icon_remaps[];
extern const int icon_remap_count;

}  // namespace kwel
