// Test kit for renders through the Tintara4 bundle: a host with one filter instance, frames, the default
// table and the GPU image providers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel_check.h"
#include "tools/ofx_host/host.h"

// The bundle as the build makes it.
std::string tintara4_bundle();

// Gives the plug-in a private HOME for its log and configuration, for the whole test program.
void use_private_home(const std::string& name);

// The table of a new instance: the default preset.
std::vector<uint32_t> default_table();

std::shared_ptr<ofx_host::host_frame> frame_of(int w, int h, const std::string& depth,
                                               const std::string& components, int padding = 0);
// A float RGBA host frame holding the test frame's pixels.
std::shared_ptr<ofx_host::host_frame> float_frame(const test_frame& pixels, int padding = 0);
// The pixels of a packed float frame.
std::vector<float> floats_of(const ofx_host::host_frame& frame);

// The "opencl" or "metal" provider, or null when its device is missing.
std::shared_ptr<ofx_host::image_provider> gpu_provider(const std::string& path);

// One host with the bundle loaded and one filter instance whose clips hold the given frames.
class render_host {
public:
    explicit render_host(std::shared_ptr<ofx_host::image_provider> images,
                         const std::string& name = "TintaraTestHost");

    void connect(std::shared_ptr<ofx_host::host_frame> source, std::shared_ptr<ofx_host::host_frame> output);
    OfxStatus render(OfxRectI window, const std::string& field = kOfxImageFieldNone);
    ofx_host::clip& source_clip() { return *m_instance->find_clip("Source"); }
    ofx_host::clip& output_clip() { return *m_instance->find_clip("Output"); }
    ofx_host::effect& instance() { return *m_instance; }
    ofx_host::host& get() { return m_host; }
    // The texts of the error messages of one kind ("message" or "persistent"), in order.
    std::vector<std::string> texts(const std::string& kind) const;

private:
    ofx_host::host m_host;
    ofx_host::effect* m_instance = nullptr;
};
