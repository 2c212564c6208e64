// Test OFX host: frame allocation and addressing, and the CPU image provider.
#include "tools/ofx_host/image_provider.h"

#include <algorithm>

#include "platform/ofx/api/ofx_gpu_render.h"

namespace ofx_host {

namespace {

// Sizes host frames from the depth and component texts, allocates their pixel buffers and turns
// coordinates into addresses in them. The two helpers below feed pixel_bytes, on which
// packed_row_bytes, make and pixel all build, so an unknown text ends as 0 bytes per pixel
// throughout. The CPU provider only has to switch the GPU flags off.
int channel_bytes(const std::string& depth) {
    if (depth == kOfxBitDepthByte) return 1;
    if (depth == kOfxBitDepthShort || depth == kOfxBitDepthHalf) return 2;
    if (depth == kOfxBitDepthFloat) return 4;
    return 0;
}

int channel_count(const std::string& components) {
    if (components == kOfxImageComponentRGBA) return 4;
    if (components == kOfxImageComponentRGB) return 3;
    if (components == kOfxImageComponentAlpha) return 1;
    return 0;
}

}  // namespace

// Short RGBA gives 2 * 4 = 8 bytes.
int host_frame::pixel_bytes() const {
    return channel_bytes(depth) * channel_count(components);
}

int host_frame::packed_row_bytes() const {
    return std::max(bounds.x2 - bounds.x1, 0) * pixel_bytes();
}

host_frame host_frame::make(OfxRectI bounds, std::string depth, std::string components, int row_padding) {
    host_frame frame;
    frame.bounds = bounds;
    frame.depth = std::move(depth);
    frame.components = std::move(components);
    // Needs bounds, depth and components set above. Ten short RGBA pixels pack to 80 bytes, and a
    // padding of 12 makes row_bytes 92.
    const int packed = frame.packed_row_bytes();
    const int height = std::max(bounds.y2 - bounds.y1, 0);
    frame.row_bytes = packed + std::max(row_padding, 0);
    // Everything starts as 0xA5 and the loop zeroes only the pixels, which leaves the padding
    // marked.
    frame.pixels.assign(static_cast<size_t>(frame.row_bytes) * static_cast<size_t>(height), 0xA5);
    for (int y = 0; y < height; ++y)
        std::fill_n(frame.pixels.begin() + static_cast<ptrdiff_t>(y) * frame.row_bytes, packed, 0);
    return frame;
}

unsigned char* host_frame::pixel(int x, int y) {
    if (x < bounds.x1 || x >= bounds.x2 || y < bounds.y1 || y >= bounds.y2) return nullptr;
    return pixels.data() + static_cast<size_t>(y - bounds.y1) * static_cast<size_t>(row_bytes) +
           static_cast<size_t>(x - bounds.x1) * static_cast<size_t>(pixel_bytes());
}

void cpu_image_provider::fill_render_args(property_set& in_args) {
    in_args.set_int(kOfxImageEffectPropOpenCLEnabled, 0);
    in_args.set_int(kOfxImageEffectPropCudaEnabled, 0);
    in_args.set_int(kOfxImageEffectPropMetalEnabled, 0);
}

}  // namespace ofx_host
