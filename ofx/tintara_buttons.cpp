// The effect's push buttons and the frame grab for the preset editor. The instance mutex is held for engine
// calls only: never while a dialog or the editor is open, and never while a parameter is set.
#include <memory>

#include "kwel/app/app.h"
#include "kwel/core/file_dialogs.h"
#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "ofx/remote_launcher.h"
#include "ofx/tintara_app.h"
#include "ofx/tintara_ofx_base.h"
#include "qel/common/file_utils.h"

namespace {

// A chosen save path that lacks the suffix (compared case-sensitively) gets it appended.
std::string with_suffix(std::string path, const std::string& suffix) {
    // "look.cube" stays as it is, "look" becomes "look.cube", and "look.CUBE" becomes
    // "look.CUBE.cube".
    if (!kwel::core::string_utils::ends_with(path, suffix)) path += suffix;
    return path;
}

// Translates the host's bit depth for the grabber. On false, out is left untouched, so callers
// must test the result before using it.
bool grab_depth_of(OFX::BitDepthEnum depth, qel::grab_depth& out) {
    switch (depth) {
        case OFX::eBitDepthUByte:
            out = qel::grab_depth::u8;
            return true;
        case OFX::eBitDepthUShort:
            out = qel::grab_depth::u16;
            return true;
        case OFX::eBitDepthFloat:
            out = qel::grab_depth::f32;
            return true;
        default:
            return false;
    }
}

}  // namespace

void TintaraOFXBase::changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) {
    // Only a user's click passes. The setValue calls made in this file also reach the host as
    // parameter changes, but with another reason, so they cannot start a button action.
    if (args.reason != OFX::eChangeUserEdit) return;
    if (name == "param_save_lut_button") {
        save_lut(false);
    } else if (name == "param_save_lut_vlt_button") {
        save_lut(true);
    } else if (name == "param_remote_open") {
        remote_launch_requested();
        qel::TintaraUtils::launch_remote_tintara();
    } else if (name == "param_preset_edit") {
        edit_preset(args.time);
    } else if (name == "param_import_preset") {
        import_preset();
    } else if (name == "param_export_preset") {
        export_preset();
    }
}

void TintaraOFXBase::save_lut(bool vlt) {
    std::string path;
    // A false return from the dialog ends the action before the engine or the lock is touched.
    if (!kwel::core::file_dialogs::save(vlt ? "vlt" : "cube", path)) return;
    path = with_suffix(path, vlt ? ".vlt" : ".cube");
    // A VLT file is written with 17 points per side whatever param_lut_size says. For a cube file
    // the 17 is just a start value that the parameter, limited to 17 to 64, replaces.
    int size = 17;
    if (!vlt) m_LutSize->getValue(size);
    std::lock_guard lock(m_mutex);
    if (vlt)
        m_tintara->save_lut_vlt(path, m_settings, 17);
    else
        m_tintara->save_lut(path, m_settings, size);
}

void TintaraOFXBase::import_preset() {
    std::string path;
    if (!kwel::core::file_dialogs::open("tn4,qel,qelp", path)) return;
    {
        // The inner block ends the lock before preset_changed_tail, which takes m_mutex itself and
        // then sets a parameter.
        std::lock_guard lock(m_mutex);
        m_tintara->import_preset(path, m_settings);
    }
    preset_changed_tail();
}

void TintaraOFXBase::export_preset() {
    std::string path;
    if (!kwel::core::file_dialogs::save("tn4", path)) return;
    path = with_suffix(path, ".tn4");
    std::lock_guard lock(m_mutex);
    m_tintara->export_preset(path, m_settings);
}

void TintaraOFXBase::edit_preset(double time) {
    uint32_t width = 0, height = 0;
    uint8_t channels = 0;
    // This handle keeps the pixel bytes alive. The editor is given a bare pointer into them, so
    // frame is declared before editor and is destroyed after it.
    const qel::frame_bytes frame = copy_current_frame(static_cast<float>(time), width, height, channels);
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        // The editor works on a text copy of the preset. Renders go on with m_settings unchanged
        // while it is open, and closing without saving leaves the instance as it was.
        text = m_tintara->serialize(m_settings);
    }
    // A missing or empty frame does not stop the edit: the editor then opens with 0 x 0 pixels, 0
    // channels and a null pointer.
    const std::uint8_t* pixels = frame && !frame->empty() ? frame->data() : nullptr;
    qel::TintaraApp editor(pixels ? int(width) : 0, pixels ? int(height) : 0, pixels ? channels : 0, pixels,
                           text);

    // The settings hold only the c_str() pointers of these three strings, so they are named locals
    // that live until run has returned. Temporaries would leave the pointers dangling.
    const std::string log_path = qel::FileUtils::get_tintara_ofx_log_path();
    const std::string imgui_log_path = qel::FileUtils::get_tintara_preset_editor_imgui_log_path();
    const std::string imgui_ini_path = qel::FileUtils::get_tintara_preset_editor_imgui_ini_path();
    kwel::app_settings settings;
    settings.title = "Tintara 4";
    settings.log_path = log_path.c_str();
    settings.imgui_log_path = imgui_log_path.c_str();
    settings.imgui_ini_path = imgui_ini_path.c_str();
    settings.load_unicode_font = false;
    settings.load_polish_font = false;
    settings.fullscreen = false;
    settings.window_x = 10;
    settings.window_y = 10;
    settings.window_w = 1280;
    settings.window_h = 720;
    settings.run_modal = true;
    settings.log_level = 0;
    settings.small_font_factor = 0.0f;
    settings.imgui_style_variant = true;
    settings.ui_scale = 0.0f;
    settings.preferred_fps = 60;
    settings.metal_device = nullptr;
    settings.use_os_menu = true;
    settings.transparent_titlebar = false;
    settings.secondary_window = true;
    settings.detach_on_modal_close = true;
    kwel::app::run(editor, settings);

    bool changed = false;
    // m_saved and m_result are read only after run has returned, and the text is copied out before
    // the editor is shut down.
    if (editor.m_saved) {
        const std::string result = editor.m_result;
        {
            std::lock_guard lock(m_mutex);
            m_tintara->deserialize(result, m_settings);
        }
        // The parameter is set outside the locked block because the host may call back into the
        // instance from setValue.
        m_SerializedData->setValue(result);
        changed = true;
    }
    editor.shutdown();
    // The table rebuild and the redraw wait until the editor has been shut down; the flag carries
    // the decision past that call.
    if (changed) preset_changed_tail();
}

// Last step after an import or a saved edit, called without m_mutex held. It expects m_settings to
// hold the new preset already, and derives the colour table and the stored text from it.
void TintaraOFXBase::preset_changed_tail() {
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        m_tintara->process(m_settings, m_lut.data());
        text = m_tintara->serialize(m_settings);
        // The cache is filled before the parameter gets the same text, so the next apply_params
        // finds them equal and does not parse the preset again.
        m_serialized_cache = text;
        m_serialized_valid = true;
        // The strip's size has not changed, so only this flag tells update_scale_locked that its
        // colours are out of date.
        m_scale_dirty = true;
    }
    m_SerializedData->setValue(text);
    paramsChanged();
    redrawOverlays();
}

// Returns an RGBA copy of the source frame with 8 bits per channel, or null after logging the
// reason. The three outputs are written only on success, so a caller has to preset them.
qel::frame_bytes TintaraOFXBase::copy_current_frame(float time, uint32_t& width, uint32_t& height,
                                                    uint8_t& channels) {
    kwel::core::log()->info("Loading the clip image...");
    if (!m_SrcClip || !m_SrcClip->isConnected()) {
        kwel::core::log()->error("m_SrcClip nullptr or not connected");
        return nullptr;
    }
    // The fetched image belongs to the caller and is given back to the host when this pointer goes
    // out of scope. Its pixel memory ends with it, which is why the editor gets a copy.
    std::unique_ptr<OFX::Image> image(m_SrcClip->fetchImage(static_cast<double>(time)));
    if (!image) {
        kwel::core::log()->error("m_SrcClip fetch failed");
        return nullptr;
    }
    const OfxRectI bounds = image->getBounds();
    // Widened before subtracting: bounds from -2000000000 to 2000000000 give 4000000000, which
    // does not fit in 32 bits.
    const int64_t w = int64_t(bounds.x2) - bounds.x1;
    const int64_t h = int64_t(bounds.y2) - bounds.y1;
    qel::grab_depth depth{};
    std::string why = "the image's bit depth is not supported";
    qel::frame_bytes pixels;
    // The size limit is tested on the 64-bit values before they are narrowed to int. An
    // unsupported depth within the limit skips both branches and keeps the preset reason;
    // otherwise the grabber can replace it through why.
    if (grab_depth_of(image->getPixelDepth(), depth) && w <= qel::grab_max_side && h <= qel::grab_max_side)
        pixels = qel::grab_rgba8(image->getPixelData(), image->getRowBytes(), int(w), int(h),
                                 image->getPixelComponentCount(), depth, why);
    else if (w > qel::grab_max_side || h > qel::grab_max_side)
        why = "the image bounds give " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (!pixels) {
        kwel::core::log()->error("copy_current_frame: no frame for the editor: {}", why);
        return nullptr;
    }
    width = uint32_t(w);
    height = uint32_t(h);
    channels = 4;
    return pixels;
}
