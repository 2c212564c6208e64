// The concrete Tintara4 instance: adds the remote viewer's connection state to the effect class.
#pragma once

#include <atomic>
#include <cstdint>

#include "ofx/tintara_ofx_base.h"

class TintaraProcessorBase;

class TintaraPluginOFX : public TintaraOFXBase {
public:
    TintaraPluginOFX(OfxImageEffectStruct* handle, TintaraFactory& factory);
    ~TintaraPluginOFX() override;

    // Runs one processor over one frame; failures leave as OFX status exceptions.
    void render(const OFX::RenderArguments& args) override;
    // Fetches and checks the images, fills the options and the GPU arguments, and runs the processor.
    void setupAndProcess(TintaraProcessorBase& processor, const OFX::RenderArguments& args);
    void paramsChanged() override {}
    // "Open Remote...": the viewer counts as connected for the grace window and the next render is a first.
    void remote_launch_requested() override;
    // Evaluated once per render.
    bool refresh_remote_connection_state();

private:
    std::atomic<int64_t> m_remote_deadline_ms{0};
    std::atomic<bool> m_first_render_done{false};
};
