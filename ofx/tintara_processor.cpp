// The processor base with the GPU render paths, the CPU path's export, and the nine CPU processors.
#include "ofx/tintara_processor.h"

#include <cstdio>

#include "kwel/core/logger.h"
#include "ofx/processing/cpu_processor.h"
#include "ofx/processing/remote_processor.h"
#include "ofx/tintara_factory.h"
#include "ofx/tintara_plugin_ofx.h"

namespace {

// The back-ends address a frame as one block of w x h float RGBA pixels from its first pixel. Only images
// laid out that way, source and output alike, are handed to them.
bool packed_float_rgba(const OFX::Image& image, const OfxRectI& bounds) {
    // Rows must hold exactly 16 bytes a pixel, four floats of four bytes: a 1920 pixel wide image
    // passes only with 30720 row bytes. Padded rows and negative strides fail. The width is
    // computed in 64 bits so that extreme bounds cannot overflow the product.
    const OfxRectI b = image.getBounds();
    return image.getPixelData() && image.getPixelDepth() == OFX::eBitDepthFloat &&
           image.getPixelComponents() == OFX::ePixelComponentRGBA && b.x1 == bounds.x1 && b.y1 == bounds.y1 &&
           b.x2 == bounds.x2 && b.y2 == bounds.y2 &&
           static_cast<long long>(image.getRowBytes()) == (static_cast<long long>(b.x2) - b.x1) * 16;
}

constexpr const char* k_layout_error =
    "GPU render needs float RGBA source and output images of the same bounds with packed rows";

}  // namespace

TintaraProcessorBase::TintaraProcessorBase(OFX::ImageEffect& effect, TintaraPluginOFX& plugin)
    : OFX::ImageProcessor(effect), m_effect(effect), m_plugin(plugin) {}

void TintaraProcessorBase::report_error(const char* log_name) {
    // The buffer is both the message and the failure flag: an empty first character means nothing
    // went wrong. The text is not cleared here, so a caller that reports twice has to empty it in
    // between.
    if (buffer[0] == '\0') return;
    if (log_name) kwel::core::log()->error("{}: {}", log_name, buffer);
    m_effect.sendMessage(OFX::Message::eMessageError, "", buffer);
}

void TintaraProcessorBase::export_frame(qel::ProcessorBase& backend, void* queue, const float* source,
                                        float* output, int w, int h) {
    // Beyond this check a disconnected viewer implies a first render, so the negated
    // remote_connected passed below is true just for a first render without a viewer.
    if (!m_options.remote_connected && !m_options.first_render) return;
    TintaraFactory& factory = m_plugin.factory();
    factory.get_remote()->process(backend, queue, source, output, static_cast<uint32_t>(w),
                                  static_cast<uint32_t>(h), *factory.get_server(),
                                  !m_options.remote_connected, m_options.color_thumbnails,
                                  static_cast<RemoteContext::QualityMode>(m_options.remote_quality),
                                  m_options.time, m_options.is_thumbnail, buffer);
}

void TintaraProcessorBase::process_gpu(qel::ProcessorBase& backend, void* queue, bool log_errors) {
    if (!_srcImg) return;
    // Width and height come from the source alone; the layout check then demands the same bounds
    // of the output, so one size holds for both.
    const OfxRectI bounds = _srcImg->getBounds();
    const int w = bounds.x2 - bounds.x1;
    const int h = bounds.y2 - bounds.y1;
    if (!_dstImg || !packed_float_rgba(*_srcImg, bounds) || !packed_float_rgba(*_dstImg, bounds)) {
        std::snprintf(buffer, sizeof(buffer), "%s", k_layout_error);
        report_error(log_errors ? "processImagesOpenCL" : nullptr);
        return;
    }
    const auto* source = static_cast<const float*>(_srcImg->getPixelData());
    auto* output = static_cast<float*>(_dstImg->getPixelData());

    const bool show_strip = !m_options.is_thumbnail && m_options.show_scale;
    TintaraRenderData data;
    // The snapshot gives this render its own copy of the table and strip, so a parameter change on
    // another thread cannot alter them midway. The run record below keeps raw pointers into data,
    // which must therefore stay alive and unresized until run_tintara returns.
    m_plugin.snapshot_render_data(w, h, show_strip, data);
    // The strip's offset scales with the frame and is cut to whole pixels: a 1920 x 1080 frame
    // gives 86.4 and 43.2, so x is 86 and y is 43.
    const int strip_x = static_cast<int>(static_cast<float>(w) * 0.045f);
    const int strip_y = static_cast<int>(static_cast<float>(h) * 0.04f);
    // Without a strip the pixel pointer is null and both sizes are zero, so the two always agree.
    const qel::TintaraRun run{.source = source,
                              .output = output,
                              .width = w,
                              .height = h,
                              .table = data.lut.data(),
                              .strip = {.pixels = show_strip ? data.scale_rgba.data() : nullptr,
                                        .x = strip_x,
                                        .y = strip_y,
                                        .width = show_strip ? data.scale_w : 0,
                                        .height = show_strip ? data.scale_h : 0},
                              .upload_table = true,
                              .opacity = data.opacity,
                              .mode = data.processing_mode};
    backend.run_tintara(queue, run, buffer);
    report_error(log_errors ? "processImagesOpenCL" : nullptr);
    // Each failure reaches the host once: the export starts from an empty text.
    buffer[0] = '\0';
    export_frame(backend, queue, source, output, w, h);
    report_error(log_errors ? "processImagesOpenCL remote" : nullptr);
}

void TintaraProcessorBase::processImagesOpenCL() {
    process_gpu(*m_plugin.factory().get_ocl_processor(), _pOpenCLCmdQ, true);
}

// Failures on this path reach the host as messages but are not logged here, because process_gpu
// gets false for log_errors.
void TintaraProcessorBase::processImagesMetal() {
    process_gpu(*m_plugin.factory().get_metal_processor(), _pMetalCmdQ, false);
}

void TintaraProcessorBase::export_cpu_frame() {
    // OpenCL and Metal renders export from process_gpu on their own queue, so this path keeps to
    // renders where none of the GPU flags is set.
    if (_isEnabledOpenCLRender || _isEnabledCudaRender || _isEnabledMetalRender) return;
    if (!_srcImg || !_dstImg) return;
    const OfxRectI bounds = _srcImg->getBounds();
    // Frames the CPU back-end cannot read as one packed block are not exported.
    if (!packed_float_rgba(*_srcImg, bounds) || !packed_float_rgba(*_dstImg, bounds)) return;
    export_frame(qel::CpuProcessor::get_cpu_processor(), nullptr,
                 static_cast<const float*>(_srcImg->getPixelData()),
                 static_cast<float*>(_dstImg->getPixelData()), bounds.x2 - bounds.x1, bounds.y2 - bounds.y1);
}

// These nine must match the extern template lines in the header. Those lines stop other sources
// from instantiating the class, so a combination listed there but missing here fails at link time.
template class TintaraProcessor<unsigned char, 4, 255>;
template class TintaraProcessor<unsigned short, 4, 65535>;
// Of the nine, this is the one whose postProcess exports, as it alone has four components and a
// max of 1.
template class TintaraProcessor<float, 4, 1>;
template class TintaraProcessor<unsigned char, 1, 255>;
template class TintaraProcessor<unsigned short, 1, 65535>;
template class TintaraProcessor<float, 1, 1>;
template class TintaraProcessor<unsigned char, 3, 255>;
template class TintaraProcessor<unsigned short, 3, 65535>;
template class TintaraProcessor<float, 3, 1>;
