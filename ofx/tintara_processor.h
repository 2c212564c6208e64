// The per-render processor of the effect: its common base with the two GPU paths, and the CPU family that
// copies the source in row slices.
#pragma once

#include <cstring>

#include "ofx/processing/processor_base.h"
#include "ofx/tintara_render_data.h"
#include "platform/ofx/support/image_processor.h"

class TintaraPluginOFX;

class TintaraProcessorBase : public OFX::ImageProcessor {
public:
    TintaraProcessorBase(OFX::ImageEffect& effect, TintaraPluginOFX& plugin);

    // The source image, or none when the Source clip gave no image.
    void set_src_img(const OFX::Image* source) { _srcImg = source; }
    void set_options(const TintaraRenderOptions& options) { m_options = options; }
    const TintaraRenderOptions& options() const { return m_options; }

    // Colour-code on the host's queue, report a failure to the host, then export.
    void processImagesOpenCL() override;
    void processImagesMetal() override;

protected:
    // The GPU path on a back-end; with log_errors a failure is also logged under the OpenCL path's name.
    void process_gpu(qel::ProcessorBase& backend, void* queue, bool log_errors);
    // Sends the error text, if any, to the host as an error message, logged under log_name when given.
    void report_error(const char* log_name);
    // Hands the finished frame to the remote export when the viewer is connected or on a first render.
    void export_frame(qel::ProcessorBase& backend, void* queue, const float* source, float* output, int w,
                      int h);
    // The CPU path's export of a float RGBA frame, once per render after the slices.
    void export_cpu_frame();

    const OFX::Image* _srcImg = nullptr;
    OFX::ImageEffect& m_effect;
    TintaraPluginOFX& m_plugin;
    TintaraRenderOptions m_options;
    char buffer[qel::k_error_buffer_size] = {};
};

// The CPU path for one pixel type: copies the source's nComponents channels of type PIX into the output,
// bit for bit, inside each slice (images of another component count are not touched); float RGBA frames
// are exported once per render after the slices.
template <class PIX, int nComponents, int max>
class TintaraProcessor : public TintaraProcessorBase {
public:
    using TintaraProcessorBase::TintaraProcessorBase;

    void multiThreadProcessImages(OfxRectI procWindow) override {
        if (!_srcImg || !_dstImg) return;
        // A host's own component layout has no known pixel size: copying nComponents channels could run
        // past its rows, so such images are left as they are.
        if (_srcImg->getPixelComponentCount() != nComponents ||
            _dstImg->getPixelComponentCount() != nComponents)
            return;
        constexpr size_t pixel_bytes = sizeof(PIX) * nComponents;
        for (int y = procWindow.y1; y < procWindow.y2; ++y) {
            if (m_effect.abort()) return;
            auto* out = static_cast<unsigned char*>(_dstImg->getPixelAddress(procWindow.x1, y));
            if (!out) continue;
            for (int x = procWindow.x1; x < procWindow.x2; ++x, out += pixel_bytes) {
                if (const void* in = _srcImg->getPixelAddress(x, y)) std::memcpy(out, in, pixel_bytes);
            }
        }
    }

    void postProcess() override {
        if constexpr (nComponents == 4 && max == 1) export_cpu_frame();
    }
};

extern template class TintaraProcessor<unsigned char, 4, 255>;
extern template class TintaraProcessor<unsigned short, 4, 65535>;
extern template class TintaraProcessor<float, 4, 1>;
extern template class TintaraProcessor<unsigned char, 1, 255>;
extern template class TintaraProcessor<unsigned short, 1, 65535>;
extern template class TintaraProcessor<float, 1, 1>;
extern template class TintaraProcessor<unsigned char, 3, 255>;
extern template class TintaraProcessor<unsigned short, 3, 65535>;
extern template class TintaraProcessor<float, 3, 1>;
