// The built-in test chart: the top half a grey ramp from black to white, the bottom half 75 % primaries
// and secondaries and a skin tone in a dark surround.
#include "test_chart.h"

#include <algorithm>
#include <iterator>

namespace tool {

namespace {
constexpr rgb k_patches[] = {{0.75f, 0.0f, 0.0f},  {0.0f, 0.75f, 0.0f},  {0.0f, 0.0f, 0.75f},
                             {0.0f, 0.75f, 0.75f}, {0.75f, 0.0f, 0.75f}, {0.75f, 0.75f, 0.0f},
                             {0.80f, 0.58f, 0.47f}};
constexpr int k_patch_count = static_cast<int>(std::size(k_patches));
}  // namespace

rgb chart_pixel(int x, int y, int w, int h) {
    if (y < h / 2) {
        const float level = w > 1 ? static_cast<float>(x) / static_cast<float>(w - 1) : 0.0f;
        return {level, level, level};
    }
    // Patches inside a dark grey surround that keeps them apart.
    const int patch_w = w / k_patch_count;
    const int band_h = h - h / 2;
    const int margin = std::max(1, std::min(patch_w, band_h) / 10);
    const int patch = patch_w > 0 ? std::min(x / patch_w, k_patch_count - 1) : 0;
    const int px = x - patch * patch_w;
    const int py = y - h / 2;
    if (px < margin || px >= patch_w - margin || py < margin || py >= band_h - margin)
        return {0.1f, 0.1f, 0.1f};
    return k_patches[patch];
}

}  // namespace tool
