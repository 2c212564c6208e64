// Test OFX host: frames the host holds and the providers that hand them to renders (CPU memory here; GPU
// providers give device buffers and queues through the same interface).
#pragma once

#include <string>
#include <vector>

#include "platform/ofx/api/ofx_image_effect.h"
#include "tools/ofx_host/property_set.h"

namespace ofx_host {

// One picture in host memory, in OFX layout: row y1 first (the bottom of the picture), rows packed.
struct host_frame {
    OfxRectI bounds{};
    std::string depth = kOfxBitDepthFloat;
    std::string components = kOfxImageComponentRGBA;
    std::string field = kOfxImageFieldNone;
    int row_bytes = 0;
    std::vector<unsigned char> pixels;

    // A zero-filled frame whose rows end in row_padding bytes of 0xA5 that no render may write; an unknown
    // depth or component text gives a frame of 0 bytes per pixel.
    static host_frame make(OfxRectI bounds, std::string depth, std::string components, int row_padding = 0);
    // Bytes of one row's pixels, without its padding.
    int packed_row_bytes() const;
    int pixel_bytes() const;
    // Address of pixel (x, y), or null outside the bounds.
    unsigned char* pixel(int x, int y);
};

class image_provider {
public:
    virtual ~image_provider() = default;
    virtual const char* name() const = 0;
    // Sets what the provider implies for a render: the GPU enable flags and their queues.
    virtual void fill_render_args(property_set& in_args) = 0;
    // Makes the frame available to one render; returns the image's kOfxImagePropData.
    virtual void* attach(host_frame& frame) = 0;
    // Ends that use: device contents go back into the frame, device memory is freed.
    virtual void detach(host_frame& frame, void* data) = 0;
};

// Images in host memory: the data pointer is the frame's own pixels and no GPU flag is set.
class cpu_image_provider : public image_provider {
public:
    const char* name() const override { return "cpu"; }
    void fill_render_args(property_set& in_args) override;
    void* attach(host_frame& frame) override { return frame.pixels.data(); }
    void detach(host_frame&, void*) override {}
};

}  // namespace ofx_host
