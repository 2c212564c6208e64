// The back-end interface through which the render paths colour-code, downscale and copy frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Every back-end reports a failure as one NUL-terminated line in a buffer of this size.
inline constexpr size_t k_error_buffer_size = 2048;

// The legend strip burned into a frame: RGBA8 pixels placed with their top-left corner at column x, row y.
struct TintaraStrip {
    const uint8_t* pixels = nullptr;  // none: no strip
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // Bytes of the strip's pixels; 0 when there is no strip to burn in.
    int64_t bytes() const { return pixels && width > 0 && height > 0 ? int64_t{width} * height * 4 : 0; }
};

// One colour-coding run. Frames are float RGBA; on a GPU back-end the float pointers carry the host's
// device buffer handles.
struct TintaraRun {
    const float* source = nullptr;
    float* output = nullptr;
    int width = 0;
    int height = 0;
    const uint32_t* table = nullptr;  // 1024 packed RGBA8 colours
    TintaraStrip strip;
    bool upload_table = true;  // copy the table to the GPU before the run
    float opacity = 1.0f;
    int mode = 0;  // a processing mode (qel/common/processing_mode.h)
};

class ProcessorBase {
public:
    // Colour-codes the frame and burns in the strip; returns once the work is submitted.
    virtual void run_tintara(void* queue, const TintaraRun& run, char* error) = 0;
    // Downscales a colour-coded frame into RGBA8, rows flipped; returns when the bytes are in the target.
    virtual void run_compact(void* queue, const float* source, uint8_t* target, int w_small, int h_small,
                             int w_big, int h_big, char* error) = 0;
    // Copies w x h pixels from source over output; returns when the copy is done.
    virtual void copy_in_out(void* queue, const float* source, float* output, int w, int h) = 0;

protected:
    // Each back-end is destroyed through its own type.
    ~ProcessorBase() = default;
};

}  // namespace qel
