// Turns a captured screen image (blue, green, red, padding or alpha) into the viewer's packed RGBA rows.
#pragma once

#include <cstdint>

#include "platform/screencapture/screen_grabber.h"

namespace qel {

// Writes width x height x 4 bytes to `rgba`, rows top first without padding. Alpha is the source's fourth
// byte when it has one and it carries alpha, else 255 (the X server leaves padding there).
void convert_capture_to_rgba(const kwel::platform::screencapture::image_view& image, uint8_t* rgba);

}  // namespace qel
