// The CPU back-end: no colour coding, a plain downscale and copy of float RGBA frames in host memory.
#pragma once

#include "ofx/processing/processor_base.h"

namespace qel {

// Holds no state: one process-wide object serves every CPU render.
class CpuProcessor final : public ProcessorBase {
public:
    static CpuProcessor& get_cpu_processor();

    // The CPU path does not colour-code.
    void run_tintara(void* queue, const TintaraRun& run, char* error) override;
    // Nearest-pixel downscale into RGBA8, top row first; channels clamped to 0..1 and truncated.
    void run_compact(void* queue, const float* source, uint8_t* target, int w_small, int h_small, int w_big,
                     int h_big, char* error) override;
    void copy_in_out(void* queue, const float* source, float* output, int w, int h) override;
};

}  // namespace qel
