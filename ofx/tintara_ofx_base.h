// The effect class of Tintara4: its description to the host, and the instance state every render shares.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx/frame_grab.h"
#include "ofx/tintara_render_data.h"
#include "platform/ofx/support/image_effect.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"

class TintaraFactory;

class TintaraOFXBase : public OFX::ImageEffect {
public:
    TintaraOFXBase(OfxImageEffectStruct* handle, TintaraFactory& factory);
    ~TintaraOFXBase() override;

    // Effect-wide properties (Describe).
    static void describe(OFX::ImageEffectDescriptor& desc, const std::string& label,
                         const std::string& grouping, const std::string& description);
    // Clips, page and parameters; the same in every context (DescribeInContext).
    static void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context);

    // Brings the settings and the table up to date with SerializedDataParam; a text seen before is not
    // parsed again. Always true.
    bool apply_params();
    // Copies the table, opacity and mode, and with want_strip the legend strip for a frame of that size
    // (redrawn first when the preset or the size changed). Called from render threads.
    void snapshot_render_data(int width, int height, bool want_strip, TintaraRenderData& out);

    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip,
                    double& identityTime) override;
    virtual void paramsChanged() = 0;
    // The plug-in's factory, through which the processors reach the process-wide objects.
    TintaraFactory& factory() { return m_factory; }
    virtual void remote_launch_requested() {}

    // The push buttons: LUT exports, the viewer's start, the preset editor, preset import and export.
    // Only the user's own edits run a button.
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;
    // The Source frame at the time as packed 8-bit RGBA in the host's row order; empty when there is none.
    // The out-values are written only on success.
    qel::frame_bytes copy_current_frame(float time, uint32_t& width, uint32_t& height, uint8_t& channels);

protected:
    void save_lut(bool vlt);
    void edit_preset(double time);
    void import_preset();
    void export_preset();
    // After a saved edit or an import: table, cached text and SerializedDataParam from the settings.
    void preset_changed_tail();

    // Redraws the strip for the frame size when needed; m_mutex is held.
    void update_scale_locked(int width, int height);

    OFX::Clip* m_DstClip;
    OFX::Clip* m_SrcClip;
    OFX::StringParam* m_SerializedData;
    OFX::ChoiceParam* m_RemoteQuality;
    OFX::IntParam* m_LutSize;
    std::unique_ptr<qel::tintara> m_tintara;
    qel::tintara_settings m_settings;
    TintaraFactory& m_factory;
    std::mutex m_mutex;
    bool m_scale_dirty = true;
    bool m_serialized_valid = false;
    std::string m_serialized_cache;
    std::vector<uint32_t> m_lut;
    std::vector<uint8_t> m_scale_rgba;
    qel::tintara_scale_settings m_scale_settings;  // its buffer size is the strip size last drawn
    std::string m_refused_text;                    // the last preset text the engine refused

    friend struct TintaraInstanceAccess;  // tests
};
