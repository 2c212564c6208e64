// The viewer's built-in pictures, drawn procedurally: a level ramp behind a colour-coded band (intro),
// a stepped colour wheel (logo) and the two message icons ("x" red, "i" white to pale yellow) on black.
#include "remote/viewer_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qel {

namespace {

// Computes three RGBA8 pixel blocks in memory, each pixel from its own coordinates, without
// reading an image file. The makers share one pixel writer, and the intro and the logo take their
// colours from the same interpolated scale. Each accessor holds its block in a function-local
// static, so the work happens at the first call and the returned pointer stays valid until statics
// are destroyed at exit. The glyph table at the end repeats the rectangles painted into the icon
// atlas, so shapes and table have to change together.
struct rgb {
    float r, g, b;
};

// A few stops of a false-colour scale, from black to white over the signal range.
rgb scale_colour(float level) {
    // Positions must rise strictly from 0 to 1: the search takes the first stop not below the
    // level, and two equal positions would divide by zero. Level 0.225 lies halfway between 0.10
    // and 0.35, so t is 0.5 and the colour is (0.225, 0.325, 0.675).
    static constexpr std::array<std::pair<float, rgb>, 7> stops = {{{0.00f, {0.35f, 0.0f, 0.55f}},
                                                                    {0.10f, {0.0f, 0.2f, 0.9f}},
                                                                    {0.35f, {0.45f, 0.45f, 0.45f}},
                                                                    {0.45f, {0.1f, 0.75f, 0.2f}},
                                                                    {0.60f, {0.95f, 0.6f, 0.65f}},
                                                                    {0.85f, {0.95f, 0.85f, 0.1f}},
                                                                    {1.00f, {0.95f, 0.1f, 0.05f}}}};
    level = std::clamp(level, 0.0f, 1.0f);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (level > stops[i].first) continue;
        const float t = (level - stops[i - 1].first) / (stops[i].first - stops[i - 1].first);
        const rgb& a = stops[i - 1].second;
        const rgb& b = stops[i].second;
        return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
    }
    // The clamp to 1 lets the last segment take whatever is left, so this return only gives the
    // function a value on its final path.
    return stops.back().second;
}

// There is no bounds check, so x and y must lie inside the image. With width 106, the pixel x = 2,
// y = 1 starts at byte (106 + 2) * 4 = 432.
void put(std::vector<unsigned char>& image, int width, int x, int y, rgb c, float alpha = 1.0f) {
    unsigned char* p = image.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    auto byte = [](float v) {
        return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    };
    p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b), p[3] = byte(alpha);
}

std::vector<unsigned char> make_intro() {
    std::vector<unsigned char> image(static_cast<std::size_t>(intro_width) * intro_height * 4);
    const float cx = intro_width / 2.0f, cy = intro_height / 2.0f;
    for (int y = 0; y < intro_height; ++y) {
        for (int x = 0; x < intro_width; ++x) {
            const float dx = (x - cx) / cx, dy = (y - cy) / cy;
            // Offsets are scaled by half the width and half the height, so radius 1 is an ellipse
            // touching the picture's edges. Alpha stays 1 up to radius 5/6, is 0.6 at 0.9, and is
            // clamped to 0 in the corners.
            const float radius = std::sqrt(dx * dx + dy * dy);
            // Dividing by the height less one makes the top row exactly 1 and the bottom row
            // exactly 0.
            const float level = 1.0f - static_cast<float>(y) / (intro_height - 1);
            // A disc of the colour scale from bottom to top, fading out towards the edge.
            const float alpha = std::clamp((1.0f - radius) * 6.0f, 0.0f, 1.0f);
            // The centre is 226, so the limit is 79.1 and the band covers columns 147 to 305.
            const bool band = std::abs(x - cx) < cx * 0.35f;
            const rgb grey{level, level, level};
            put(image, intro_width, x, y, band ? scale_colour(level) : grey, alpha);
        }
    }
    return image;
}

std::vector<unsigned char> make_logo() {
    std::vector<unsigned char> image(static_cast<std::size_t>(logo_size) * logo_size * 4);
    const float c = logo_size / 2.0f;
    for (int y = 0; y < logo_size; ++y) {
        for (int x = 0; x < logo_size; ++x) {
            // Adding one half measures from pixel centres: columns 63 and 64 get -0.5 and 0.5,
            // which keeps the disc symmetric. It also keeps dy from being 0, so the angle below
            // stays under a full turn.
            const float dx = x + 0.5f - c, dy = y + 0.5f - c;
            const float radius = std::sqrt(dx * dx + dy * dy) / c;
            const float angle = (std::atan2(dy, dx) + 3.14159265f) / (2 * 3.14159265f);
            // An angle of 0.30 turns becomes 2.4, then 2, then 0.25. The steps run from 0 to
            // 0.875, so the scale's last stop is not reached.
            const float step = std::floor(angle * 8.0f) / 8.0f;  // eight colour sectors
            const float alpha = std::clamp((1.0f - radius) * 24.0f, 0.0f, 1.0f);
            put(image, logo_size, x, y, radius < 0.42f ? rgb{0.08f, 0.08f, 0.08f} : scale_colour(step),
                alpha);
        }
    }
    return image;
}

// The atlas: black, with a red cross in (0, 0, 66, 66) and a white to pale yellow "i" in (66, 0, 40, 64).
std::vector<unsigned char> make_msg_icons() {
    std::vector<unsigned char> image(static_cast<std::size_t>(msg_icon_atlas_width) * msg_icon_atlas_height *
                                     4);
    // The new vector is all zero, alpha included, so this pass is what makes the atlas opaque. It
    // must run before the shapes, which it would otherwise erase.
    for (int y = 0; y < msg_icon_atlas_height; ++y)
        for (int x = 0; x < msg_icon_atlas_width; ++x) put(image, msg_icon_atlas_width, x, y, {0, 0, 0});
    for (int y = 0; y < 66; ++y) {
        for (int x = 0; x < 66; ++x) {
            // These are zero on the two diagonals, and dividing by the root of 2 turns them into
            // perpendicular distances. At x = 20, y = 26 they are 6 and 19, so d is about 4.24 and
            // the pixel is red.
            const float a = std::abs(static_cast<float>(x - y)), b = std::abs(static_cast<float>(x + y - 65));
            const float d = std::min(a, b) / std::sqrt(2.0f);
            const bool inside = x >= 6 && x < 60 && y >= 6 && y < 60;
            if (inside && d < 5.0f) put(image, msg_icon_atlas_width, x, y, {0.9f, 0.1f, 0.1f});
        }
    }
    for (int y = 0; y < 64; ++y) {
        const float t = static_cast<float>(y) / 63.0f;
        const rgb colour{1.0f, 1.0f, 1.0f - 0.3f * t};
        for (int x = 66; x < 106; ++x) {
            const int lx = x - 66;
            const bool dot = y >= 4 && y < 14 && lx >= 15 && lx < 25;
            const bool stem = y >= 20 && y < 60 && lx >= 15 && lx < 25;
            const bool foot = y >= 54 && y < 60 && lx >= 9 && lx < 31;
            if (dot || stem || foot) put(image, msg_icon_atlas_width, x, y, colour);
        }
    }
    return image;
}

}  // namespace

const unsigned char* bg_image_data() {
    static const std::vector<unsigned char> image = make_intro();
    return image.data();
}

const unsigned char* qel_logo_data() {
    static const std::vector<unsigned char> image = make_logo();
    return image.data();
}

const unsigned char* msg_icon_font_data() {
    static const std::vector<unsigned char> image = make_msg_icons();
    return image.data();
}

// Numbers two to five of each row match the cell painted above, as left, top, width and height.
const Character characters_msg_icon[2] = {
    {'i', 66, 0, 40, 64, -12, 56},
    {'x', 0, 0, 66, 66, 1, 57},
};

const Font font_msg_icon = {
    "Arial", 64, 0, 0, msg_icon_atlas_width, msg_icon_atlas_height, 2, characters_msg_icon};

}  // namespace qel
