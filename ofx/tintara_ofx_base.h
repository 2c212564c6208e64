// The effect class of Tintara4: its description to the host, and the instance state every render shares.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

protected:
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
