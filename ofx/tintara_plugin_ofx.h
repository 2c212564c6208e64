// The concrete Tintara4 instance: adds the remote viewer's connection state to the effect class.
#pragma once

#include <atomic>
#include <cstdint>

#include "ofx/tintara_ofx_base.h"

class TintaraPluginOFX : public TintaraOFXBase {
public:
    TintaraPluginOFX(OfxImageEffectStruct* handle, TintaraFactory& factory);
    ~TintaraPluginOFX() override;

    void render(const OFX::RenderArguments& args) override;
    void paramsChanged() override {}
    // "Open Remote...": the viewer counts as connected for the grace window and the next render is a first.
    void remote_launch_requested() override;
    // Evaluated once per render.
    bool refresh_remote_connection_state();

private:
    std::atomic<int64_t> m_remote_deadline_ms{0};
    std::atomic<bool> m_first_render_done{false};
};
