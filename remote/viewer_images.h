// The viewer's built-in pictures: the intro picture, the logo and the message-icon font with its atlas.
#pragma once

#include <cstddef>

#include "qel/common/burn_in_font.h"

namespace qel {

constexpr int intro_width = 452, intro_height = 451;
constexpr int logo_size = 128;
constexpr int msg_icon_atlas_width = 106, msg_icon_atlas_height = 66;

// RGBA8 pixel blocks, rows top first, made once on first use.
const unsigned char* bg_image_data();  // intro_width x intro_height
const unsigned char* qel_logo_data();  // logo_size x logo_size
const unsigned char*
msg_icon_font_data();  // msg_icon_atlas_width x msg_icon_atlas_height, every pixel opaque

extern const Character characters_msg_icon[2];
extern const Font font_msg_icon;

}  // namespace qel
