// The records that carry one render's options and the instance's snapshot to the processing back-ends.
#pragma once

#include <cstdint>
#include <vector>

// One render's options, filled by the render entry and copied into the processor.
struct TintaraRenderOptions {
    bool remote_connected = false;    // the remote viewer counts as connected for this render
    bool first_render = false;        // first render of the instance, or first since "Open Remote..."
    bool color_thumbnails = false;    // a thumbnail keeps its colour coding unless the viewer is connected
    std::int32_t remote_quality = 0;  // 0 full size, 1 half, 2 quarter
    double time = 0.0;
    bool is_thumbnail = false;
    bool show_scale = true;  // burn the legend strip in (thumbnails never get it)
};

// What one GPU render works from, copied under the instance mutex.
struct TintaraRenderData {
    std::vector<std::uint32_t> lut;        // the packed table, 4096 entries of which 1024 are used
    std::vector<std::uint8_t> scale_rgba;  // the legend strip, RGBA8
    std::int32_t scale_w = 0;
    std::int32_t scale_h = 0;
    float opacity = 1.0f;
    std::int32_t processing_mode = 0;  // a qel processing mode (qel/common/processing_mode.h)
};
