// Tintara4's render entry: picks the processor for the Output clip's pixel type, checks the host's images,
// fills the render options and runs the processor.
#include <memory>
#include <mutex>

#include "kwel/core/logger.h"
#include "ofx/tintara_plugin_ofx.h"
#include "ofx/tintara_processor.h"

namespace {

// Turns the Output clip's depth and components into one of nine processor types, then prepares and
// runs that processor for a single frame. The image checks come before any parameter is applied,
// so a rejected frame leaves the first-render flag as it was. After them the settings are brought
// up to date, the options are filled, and the processor borrows the images, which stay owned by
// setupAndProcess until processing ends. Rejections leave as OFX status exceptions.
constexpr const char* k_wrong_format = "OFX Host gave image with wrong depth or components";
constexpr const char* k_wrong_field = "OFX Host gave image with wrong scale or field properties";

// An image whose field is set must carry the field being rendered.
bool field_matches(const OFX::Image& image, OFX::FieldEnum field_to_render) {
    return image.getField() == OFX::eFieldNone || image.getField() == field_to_render;
}

template <class PIX, int max>
void render_components(TintaraPluginOFX& plugin, OFX::PixelComponentEnum components,
                       const OFX::RenderArguments& args) {
    if (components == OFX::ePixelComponentRGBA) {
        // The plugin is passed twice because the processor keeps it both as the plain OFX effect,
        // for messages and abort checks, and as the concrete class, for the factory and snapshots.
        TintaraProcessor<PIX, 4, max> processor(plugin, plugin);
        plugin.setupAndProcess(processor, args);
    } else if (components == OFX::ePixelComponentAlpha) {
        TintaraProcessor<PIX, 1, max> processor(plugin, plugin);
        plugin.setupAndProcess(processor, args);
    } else {
        // Every component type other than RGBA and alpha lands here; on the CPU path the
        // processor's own count check leaves images without exactly three channels untouched.
        TintaraProcessor<PIX, 3, max> processor(plugin, plugin);
        plugin.setupAndProcess(processor, args);
    }
}

}  // namespace

void TintaraPluginOFX::render(const OFX::RenderArguments& args) {
    const OFX::PixelComponentEnum components = m_DstClip->getPixelComponents();
    switch (m_DstClip->getPixelDepth()) {
        case OFX::eBitDepthUByte:
            return render_components<unsigned char, 255>(*this, components, args);
        case OFX::eBitDepthUShort:
            return render_components<unsigned short, 65535>(*this, components, args);
        case OFX::eBitDepthFloat:
            return render_components<float, 1>(*this, components, args);
        default:
            OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
    }
}

void TintaraPluginOFX::setupAndProcess(TintaraProcessorBase& processor, const OFX::RenderArguments& args) {
    // Images go back to the host on every way out.
    const std::unique_ptr<OFX::Image> output(m_DstClip->fetchImage(args.time));
    if (!output) OFX::throwSuiteStatusException(kOfxStatFailed);
    if (output->getPixelDepth() != m_DstClip->getPixelDepth() ||
        output->getPixelComponents() != m_DstClip->getPixelComponents()) {
        setPersistentMessage(OFX::Message::eMessageError, "", k_wrong_format);
        OFX::throwSuiteStatusException(kOfxStatFailed);
    }
    if (!field_matches(*output, args.fieldToRender)) {
        setPersistentMessage(OFX::Message::eMessageError, "", k_wrong_field);
        OFX::throwSuiteStatusException(kOfxStatFailed);
    }
    std::unique_ptr<OFX::Image> source;
    // A missing source is no error: the pointer stays null, and the processors then return without
    // writing to the output.
    if (m_SrcClip && m_SrcClip->isConnected()) source.reset(m_SrcClip->fetchImage(args.time));
    if (source) {
        if (!field_matches(*source, args.fieldToRender)) {
            setPersistentMessage(OFX::Message::eMessageError, "", k_wrong_field);
            OFX::throwSuiteStatusException(kOfxStatFailed);
        }
        // The processor was chosen from the Output clip's format and reads the source with the
        // same pixel type, so the two must agree.
        if (source->getPixelDepth() != output->getPixelDepth() ||
            source->getPixelComponents() != output->getPixelComponents())
            OFX::throwSuiteStatusException(kOfxStatErrImageFormat);
    }
    // A host without the thumbnail property renders no thumbnails.
    const bool is_thumbnail = m_SrcClip && m_SrcClip->isThumbnail();

    // This has to precede process(), since the GPU path's snapshot copies the table and settings
    // brought up to date here.
    apply_params();
    const bool connected = refresh_remote_connection_state();

    processor.setDstImg(output.get());
    processor.set_src_img(source.get());
    TintaraRenderOptions options;
    options.remote_connected = connected;
    options.first_render = !m_first_render_done;
    options.color_thumbnails = true;
    m_RemoteQuality->getValue(options.remote_quality);
    options.time = args.time;
    options.is_thumbnail = is_thumbnail;
    options.show_scale = true;
    processor.set_options(options);
    // Set only after first_render was read, and before processing, so a render that fails later
    // still counts as the first.
    m_first_render_done = true;

    processor.setGPURenderArgs(args);
    // The flag is static, so the path is logged for the first render in the process, not once per
    // instance.
    static std::once_flag s_render_path_logged;
    std::call_once(s_render_path_logged, [&] {
        kwel::core::log()->info("OFX render path: opencl={} cuda={} metal={}", args.isEnabledOpenCLRender,
                                args.isEnabledCudaRender, args.isEnabledMetalRender);
    });
    processor.setRenderWindow(args.renderWindow);
    processor.process();
}
