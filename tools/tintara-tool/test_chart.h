// The built-in test chart: a grey ramp over colour patches and a skin tone.
#pragma once

namespace tool {

struct rgb {
    float r, g, b;
};

// Pixel (x, y) of a w x h chart, y counted from the top of the picture.
rgb chart_pixel(int x, int y, int w, int h);

}  // namespace tool
