// Tintara4's effect class: the description of the effect, its clips and its fourteen parameters, and the
// instance state: the preset from SerializedDataParam, its colour table and the legend strip for renders.
#include "ofx/tintara_ofx_base.h"

#include <algorithm>

#include "kwel/core/logger.h"
#include "ofx/tintara_factory.h"

namespace {

// process receives only a pointer to the table, never its length, so the vector must be created
// with every entry the engine writes.
constexpr int k_lut_entries = 4096;
// The strip is 4 % of the frame's width and 92 % of its height; its labels are sized for 960 wide.
constexpr float k_strip_width = 0.04f;
constexpr float k_strip_height = 0.92f;
// A 1920 wide frame gives a drawing scale of 2.0, a 480 wide one 0.5.
constexpr float k_strip_reference_width = 960.0f;

// Defines one parameter with the same text as label, short and long label, its script name and hint.
template <class D>
D* labelled(D* param, const std::string& label, const std::string& script, const std::string& hint) {
    // The template hands back the concrete descriptor type, so a define call can be wrapped and
    // its result still used for type-specific settings.
    param->setLabels(label, label, label);
    param->setScriptName(script);
    param->setHint(hint);
    return param;
}

// Parameters of the remote viewer stay declared in every host but are only usable inside DaVinci Resolve.
void remote_only(OFX::ParamDescriptor& param, bool is_resolve) {
    if (is_resolve) return;
    param.setEnabled(false);
    param.setIsSecret(true);
}

}  // namespace

// Tells the host what the effect can do, the same in all contexts. These are promises the render
// code has to keep, above all the ones on tiles and threading.
void TintaraOFXBase::describe(OFX::ImageEffectDescriptor& desc, const std::string& label,
                              const std::string& grouping, const std::string& description) {
    desc.setLabels(label, description, description);
    desc.setPluginGrouping(grouping);
    desc.setPluginDescription(description);
    desc.addSupportedContext(OFX::eContextFilter);
    desc.addSupportedContext(OFX::eContextGeneral);
    desc.addSupportedContext(OFX::eContextPaint);
    desc.addSupportedBitDepth(OFX::eBitDepthUByte);
    desc.addSupportedBitDepth(OFX::eBitDepthUShort);
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);
    desc.setSingleInstance(false);
    desc.setHostFrameThreading(false);
    desc.setSupportsMultiResolution(true);
    // Without tiles the host asks for whole frames, which suits a strip measured from the frame's
    // full width and height.
    desc.setSupportsTiles(false);
    desc.setTemporalClipAccess(false);
    desc.setRenderTwiceAlways(false);
    desc.setSupportsMultipleClipPARs(false);
    desc.setSupportsMultipleClipDepths(false);
    // The host may render one instance on several threads at once. The lock in apply_params and
    // snapshot_render_data is what makes this promise hold.
    desc.setRenderThreadSafety(OFX::eRenderFullySafe);
}

// The names given to the define calls are keys: the constructor fetches clips and parameters by
// them, changedParam compares button names with them, and hosts store values under them. Renaming
// one breaks saved projects as well as the code that looks it up.
void TintaraOFXBase::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) {
    OFX::ClipDescriptor* src = desc.defineClip("Source");
    src->addSupportedComponent(OFX::ePixelComponentRGBA);
    src->setTemporalClipAccess(false);
    src->setSupportsTiles(false);
    src->setIsMask(false);
    OFX::ClipDescriptor* dst = desc.defineClip("Output");
    dst->addSupportedComponent(OFX::ePixelComponentRGBA);
    dst->addSupportedComponent(OFX::ePixelComponentAlpha);
    dst->setSupportsTiles(false);

    // The host is asked again here rather than through the factory's flag, so this function does
    // not depend on who calls it or when.
    const bool is_resolve = TintaraFactory::is_resolve_host(OFX::getImageEffectHostDescription()->hostName);
    OFX::PageParamDescriptor* page = desc.definePageParam("Controls");

    OFX::GroupParamDescriptor* debug =
        labelled(desc.defineGroupParam("DebugGroup"), "Debug", "debug", "Debug");
    debug->setIsSecretAndDisabled(true);
    page->addChild(*debug);

    OFX::GroupParamDescriptor* editor =
        labelled(desc.defineGroupParam("Editor"), "Editor", "Editor", "Editor");
    page->addChild(*editor);
    OFX::PushButtonParamDescriptor* edit = labelled(desc.definePushButtonParam("param_preset_edit"),
                                                    "Edit preset...", "preset_edit", "Edit preset...");
    edit->setParent(*editor);
    page->addChild(*edit);

    OFX::GroupParamDescriptor* remote =
        labelled(desc.defineGroupParam("Remote"), "Remote", "Remote", "Remote");
    page->addChild(*remote);
    OFX::ChoiceParamDescriptor* quality =
        labelled(desc.defineChoiceParam("param_remote_quality"), "Remote quality", "remote_quality",
                 "Remote Tintara quality");
    // The default is an index into the options in the order they are appended: 1 is "50%".
    // Reordering them would change the meaning of saved projects.
    quality->setDefault(1);
    quality->appendOption("100%");
    quality->appendOption("50%");
    quality->appendOption("25%");
    quality->setEvaluateOnChange(true);
    quality->setAnimates(true);
    quality->setParent(*remote);
    remote_only(*quality, is_resolve);
    page->addChild(*quality);
    OFX::PushButtonParamDescriptor* open =
        labelled(desc.definePushButtonParam("param_remote_open"), "Open Remote...", "open_remote",
                 "Open Remote Tintara...");
    open->setParent(*remote);
    remote_only(*open, is_resolve);
    page->addChild(*open);

    OFX::GroupParamDescriptor* presets =
        labelled(desc.defineGroupParam("Presets"), "Presets", "Presets", "Presets");
    page->addChild(*presets);
    OFX::PushButtonParamDescriptor* import_preset =
        labelled(desc.definePushButtonParam("param_import_preset"), "Import Preset...", "import_preset",
                 "Import Preset...");
    import_preset->setParent(*presets);
    page->addChild(*import_preset);
    OFX::PushButtonParamDescriptor* export_preset =
        labelled(desc.definePushButtonParam("param_export_preset"), "Export Preset...", "export_preset",
                 "Export Preset...");
    export_preset->setParent(*presets);
    page->addChild(*export_preset);

    OFX::GroupParamDescriptor* lut = labelled(desc.defineGroupParam("3D LUT"), "3D LUT", "3D LUT", "3D LUT");
    page->addChild(*lut);
    OFX::IntParamDescriptor* lut_size =
        labelled(desc.defineIntParam("param_lut_size"), "LUT size", "lut_size", "LUT size");
    lut_size->setDisplayRange(17, 64);
    lut_size->setDefault(64);
    // The hard range matches the display range, so a typed value is limited as the slider is, and
    // save_lut needs no check of its own.
    lut_size->setRange(17, 64);
    lut_size->setParent(*lut);
    page->addChild(*lut_size);
    OFX::PushButtonParamDescriptor* save_lut = labelled(desc.definePushButtonParam("param_save_lut_button"),
                                                        "Save LUT...", "save_lut", "Save LUT...");
    save_lut->setParent(*lut);
    page->addChild(*save_lut);
    OFX::PushButtonParamDescriptor* save_vlt =
        labelled(desc.definePushButtonParam("param_save_lut_vlt_button"), "Save LUT (VLT)", "save_lut_vlt",
                 "Save LUT (VLT)");
    save_vlt->setParent(*lut);
    page->addChild(*save_vlt);

    // The whole preset travels in this one string, which the host saves with the project. It is
    // hidden from the user but left enabled, since the plug-in reads and writes it itself.
    OFX::StringParamDescriptor* serialized = desc.defineStringParam("SerializedDataParam");
    serialized->setIsSecret(true);
    labelled(serialized, "Serialized data", "serialized_data", "Serialized data");
    serialized->setEnabled(true);
    serialized->setParent(*editor);
    page->addChild(*serialized);
}

// The members start as null and are fetched in the body, where the names must match those of
// describeInContext.
TintaraOFXBase::TintaraOFXBase(OfxImageEffectStruct* handle, TintaraFactory& factory)
    : OFX::ImageEffect(handle),
      m_DstClip(nullptr),
      m_SrcClip(nullptr),
      m_SerializedData(nullptr),
      m_RemoteQuality(nullptr),
      m_LutSize(nullptr),
      m_tintara(std::make_unique<qel::tintara>()),
      m_factory(factory),
      m_lut(k_lut_entries, 0u) {
    m_tintara->init(true);
    m_DstClip = fetchClip("Output");
    m_SrcClip = fetchClip("Source");
    m_SerializedData = fetchStringParam("SerializedDataParam");
    m_RemoteQuality = fetchChoiceParam("param_remote_quality");
    m_LutSize = fetchIntParam("param_lut_size");
    // Has to come last: it reads the string parameter fetched above and uses the initialised
    // engine. It fills the table, so the first render does not see the zeros the vector starts
    // with.
    apply_params();
}

TintaraOFXBase::~TintaraOFXBase() {
    kwel::core::log()->info("TintaraOFXBase::~TintaraOFXBase");
    m_tintara->release();
}

// Never an identity: the host always has to render and cannot pass the source through.
bool TintaraOFXBase::isIdentity(const OFX::IsIdentityArguments&, OFX::Clip*&, double&) {
    return false;
}

// Brings the settings and the colour table in line with the string parameter. It is cheap to call
// repeatedly, since an unchanged text ends after two comparisons, and it returns true even when
// the text is refused.
bool TintaraOFXBase::apply_params() {
    std::string text;
    // The host is asked before the lock is taken, so m_mutex is not held across a host call.
    m_SerializedData->getValue(text);
    std::lock_guard lock(m_mutex);
    if (m_serialized_valid && (text == m_serialized_cache || text == m_refused_text)) return true;
    // A refused text leaves the preset in force; it is remembered so that it is refused (and logged) once.
    if (!text.empty() && !m_tintara->deserialize(text, m_settings)) {
        kwel::core::log()->warn(
            "TintaraOFXBase::apply_params: preset text refused, the previous preset stays");
        m_refused_text = std::move(text);
        // Once a preset has been applied, its table, cached text and strip all stay valid, so
        // nothing below has to run.
        if (m_serialized_valid) return true;
        // The move above left text in an unspecified state; clearing gives it a known value before
        // it goes into the cache.
        text.clear();  // first apply: the defaults, which the empty text stands for
    }
    m_tintara->process(m_settings, m_lut.data());
    // The text is cached as the host delivered it, not serialized anew, because the next call
    // compares it with the parameter's own text.
    m_serialized_cache = std::move(text);
    m_scale_dirty = true;
    m_serialized_valid = true;
    return true;
}

// Gathers what a render needs under a single lock, so the table, opacity, mode and strip belong to
// the same preset even if a button changes it meanwhile. Without want_strip the scale fields of
// out are left as they were.
void TintaraOFXBase::snapshot_render_data(int width, int height, bool want_strip, TintaraRenderData& out) {
    std::lock_guard lock(m_mutex);
    if (want_strip) {
        // Must precede the copies below, because it may repaint the pixels and change the size
        // they read.
        update_scale_locked(width, height);
        out.scale_rgba = m_scale_rgba;
        out.scale_w = static_cast<int32_t>(m_scale_settings.buffer_width);
        out.scale_h = static_cast<int32_t>(m_scale_settings.buffer_height);
    }
    out.lut = m_lut;
    out.opacity = m_settings.opacity;
    out.processing_mode = m_settings.mode;
}

// The caller holds m_mutex. A 1920 x 1080 frame gives 76.8 x 993.6, cut to a strip of 76 x 993
// pixels, or 301872 bytes. A frame 20 wide gives 0.8, cut to 0, and so an empty buffer.
void TintaraOFXBase::update_scale_locked(int width, int height) {
    const int strip_w = std::max(static_cast<int>(static_cast<float>(width) * k_strip_width), 0);
    const int strip_h = std::max(static_cast<int>(static_cast<float>(height) * k_strip_height), 0);
    // The size from the last drawing serves as the cache key. Renders that alternate between two
    // frame sizes therefore repaint the strip each time.
    if (!m_scale_dirty && static_cast<uint32_t>(strip_w) == m_scale_settings.buffer_width &&
        static_cast<uint32_t>(strip_h) == m_scale_settings.buffer_height)
        return;
    // Sets every pixel to transparent black, including those left from the last strip. It may also
    // move the storage, so r.buffer has to be taken after this line.
    m_scale_rgba.assign(static_cast<size_t>(strip_w) * static_cast<size_t>(strip_h) * 4, 0);

    qel::tintara_scale_settings& r = m_scale_settings;
    r.origin = {0.0f, 0.0f};
    r.size = {static_cast<float>(strip_w), static_cast<float>(strip_h)};
    r.draw_list = nullptr;
    r.editable = false;
    r.table_texture = {};
    // The engine gets pointers into m_lut and m_scale_rgba, not copies, so both must keep their
    // storage until the drawing is done.
    r.table_data = m_lut.data();
    r.table_size = m_lut.size();
    r.table_packed = 1;
    // The strip is drawn into memory alone: the draw list and both texture pointers are null, so
    // no window or GPU context is supplied.
    r.to_buffer = true;
    r.to_gpu = false;
    r.to_gpu_resolved = false;
    r.output_texture = nullptr;
    r.gpu_texture = nullptr;
    r.scale = static_cast<float>(width) / k_strip_reference_width;
    r.scale_layout = false;
    r.clear_buffer = false;  // cleared above
    r.buffer = m_scale_rgba.data();
    r.buffer_size = m_scale_rgba.size();
    // These two fields are also read back later, as the size test above and as the strip size
    // snapshot_render_data reports, so they must match the buffer.
    r.buffer_width = static_cast<uint32_t>(strip_w);
    r.buffer_height = static_cast<uint32_t>(strip_h);
    r.margins = {-1.0f, -1.0f};
    m_tintara->draw_tintara_scale(m_settings, r);
    m_scale_dirty = false;
}
