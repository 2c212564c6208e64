// The effect class of Tintara4: its description to the host, and the instance state every render shares.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ofx/support/image_effect.h"
#include "qel/common/tintara.h"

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

    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip,
                    double& identityTime) override;
    virtual void paramsChanged() = 0;
    virtual void remote_launch_requested() {}

protected:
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
};
