// Resizing in place: bilinear, and nearest neighbour with an optional kept aspect ratio.
#include <algorithm>
#include <cmath>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/image/image.h"

namespace kwel::image {

namespace {

// Sizes the resizers accept: what the record can hold.
bool valid_target(int64_t w, int64_t h, const char* operation) {
    // Taking int64_t lets signed and unsigned callers pass their values without wrapping, so a
    // negative size is seen as negative. Zero is accepted and leads to an empty picture.
    if (w >= 0 && w <= 65535 && h >= 0 && h <= 65535) return true;
    core::log()->error("{}: invalid size {}x{}", operation, w, h);
    return false;
}

}  // namespace

// Maps the corners of the target onto the corners of the source and blends the four neighbours of
// each position. The old pixels and sizes are read until the loops end, so the members may change
// only after that.
void image::resize(int32_t new_width, int32_t new_height) {
    if (!is_rgb8()) return;
    if (!valid_target(new_width, new_height, "resize")) return;
    const auto W = static_cast<uint32_t>(new_width), H = static_cast<uint32_t>(new_height);
    std::unique_ptr<unsigned char[]> out(new unsigned char[size_t{W} * H * channels]);
    if (W > 0 && H > 0 && width > 0 && height > 0) {
        // A side of 1 (source or target) has no interval to interpolate over: its scale is 0 and the
        // neighbour index is clamped, so nothing divides by zero or reads outside the image.
        const float sx = W > 1 ? float(width - 1) / float(W - 1) : 0.0f;
        // Going from 5 rows to 9 gives 4 / 8 = 0.5. The last row, j = 8, lands on fy = 4; y0 is
        // held at 3, so y1 = 4 and b = 1 select exactly the last source row.
        const float sy = H > 1 ? float(height - 1) / float(H - 1) : 0.0f;
        const int max_x0 = std::max(0, width - 2), max_y0 = std::max(0, height - 2);
        for (uint32_t j = 0; j < H; ++j) {
            const float fy = sy * float(j);
            const int y0 = std::clamp(static_cast<int>(fy), 0, max_y0);
            const int y1 = std::min(y0 + 1, height - 1);
            const float b = fy - float(y0);
            unsigned char* d = out.get() + size_t{W} * channels * j;
            for (uint32_t i = 0; i < W; ++i, d += channels) {
                const float fx = sx * float(i);
                const int x0 = std::clamp(static_cast<int>(fx), 0, max_x0);
                const int x1 = std::min(x0 + 1, width - 1);
                const float a = fx - float(x0);
                const auto at = [&](int x, int y) {
                    return pixels + size_t{channels} * (size_t(y) * width + x);
                };
                const unsigned char *p00 = at(x0, y0), *p10 = at(x1, y0), *p01 = at(x0, y1),
                                    *p11 = at(x1, y1);
                for (int c = 0; c < 3; ++c) {
                    // The four weights add up to 1. With a = 0.25 and b = 0.5 they are 0.375 for
                    // p00 and p01, and 0.125 for p10 and p11.
                    const float v = p01[c] * (1 - a) * b + p11[c] * a * b + p00[c] * (1 - b) * (1 - a) +
                                    p10[c] * (1 - b) * a;
                    // The fraction is cut off, not rounded; the clamp keeps a float error from
                    // leaving the byte range.
                    d[c] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
                }
                // Alpha is not interpolated: a resized RGBA picture comes out fully opaque.
                if (channels > 3) d[3] = 255;
            }
        }
    }
    const uint8_t c = channels;
    adopt_pixels(out.release());
    width = static_cast<uint16_t>(W);
    height = static_cast<uint16_t>(H);
    channels = c;
}

// Picks one source pixel per target pixel and copies all its channels, alpha included.
void image::resize_old(uint32_t new_width, uint32_t new_height) {
    if (!is_rgb8()) return;
    // A height of 0 asks for the aspect ratio to be kept: 1920 x 1080 at width 640 gives 640 *
    // 0.5625 = 360. This runs before the size check so that the derived height is checked too.
    if (new_height == 0 && width > 0)
        new_height = static_cast<uint32_t>(float(new_width) * (float(height) / float(width)));
    if (!valid_target(new_width, new_height, "resize_old")) return;
    const uint32_t W = new_width, H = new_height;
    std::unique_ptr<unsigned char[]> out(new unsigned char[size_t{W} * H * channels]);
    if (W != 0 && H != 0) {
        for (uint32_t j = 0; j < H; ++j) {
            // Rounding down keeps sy below height, as j is below H. From 4 rows to 8 the source
            // rows are 0, 0, 1, 1, 2, 2, 3, 3.
            const uint32_t sy = static_cast<uint32_t>(uint64_t{height} * j / H);
            unsigned char* d = out.get() + size_t{W} * channels * j;
            for (uint32_t i = 0; i < W; ++i, d += channels) {
                const uint32_t sx = static_cast<uint32_t>(uint64_t{i} * width / W);
                std::copy_n(pixels + size_t{channels} * (size_t{sy} * width + sx), channels, d);
            }
        }
    }
    adopt_pixels(out.release());
    width = static_cast<uint16_t>(W);
    height = static_cast<uint16_t>(H);
}

}  // namespace kwel::image
