// Test kit for renders through the Tintara4 bundle: host set-up, frames, default table, GPU providers.
#include "render_host.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "qel/common/tintara.h"
#include "tools/ofx_host/gpu_image_providers.h"

using namespace ofx_host;

// Runs the plug-in bundle from the build tree inside a test host. The render_host constructor
// brings the plug-in up to a filter instance; a test then connects source and output frames,
// renders, and reads back floats or error texts. Frames live in host memory, while a GPU provider
// handed to the constructor serves images for the device paths.
std::string tintara4_bundle() {
    return std::string(TINTARA_BINARY_DIR) + "/plugins/Tintara4.ofx.bundle";
}

// HOME is set by the first call in the process; later calls change nothing, even with another
// name. The process id keeps test programs running side by side apart.
void use_private_home(const std::string& name) {
    static const std::filesystem::path home = [&] {
        auto dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        setenv("HOME", dir.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(home); });
        return dir;
    }();
}

std::vector<uint32_t> default_table() {
    qel::tintara engine;
    qel::tintara_settings settings;
    std::vector<uint32_t> table(1024);
    engine.process(settings, table.data());
    return table;
}

std::shared_ptr<host_frame> frame_of(int w, int h, const std::string& depth, const std::string& components,
                                     int padding) {
    return std::make_shared<host_frame>(host_frame::make({0, 0, w, h}, depth, components, padding));
}

std::shared_ptr<host_frame> float_frame(const test_frame& pixels, int padding) {
    auto frame = frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA, padding);
    // Four float channels make 16 bytes a pixel. The test pixels are tightly packed but the frame
    // may be padded, so each row is copied to its own start.
    const size_t row = static_cast<size_t>(pixels.w) * 16;
    for (int y = 0; y < pixels.h; ++y)
        std::memcpy(frame->pixel(0, y), &pixels.pixels[static_cast<size_t>(y) * pixels.w * 4], row);
    return frame;
}

std::vector<float> floats_of(const host_frame& frame) {
    // Converts the whole buffer, so any row padding it holds appears among the floats.
    std::vector<float> out(frame.pixels.size() / 4);
    std::memcpy(out.data(), frame.pixels.data(), out.size() * 4);
    return out;
}

// Any path other than "opencl" selects Metal. Null means the provider reported a failure.
std::shared_ptr<image_provider> gpu_provider(const std::string& path) {
    if (path == "opencl") {
        auto images = std::make_shared<opencl_image_provider>();
        return images->failure().empty() ? images : nullptr;
    }
    auto images = std::make_shared<metal_image_provider>();
    return images->failure().empty() ? images : nullptr;
}

// Follows the OFX action order: load, describe, describe in context, then create the instance.
// Throws if the bundle won't open or no instance results.
render_host::render_host(std::shared_ptr<image_provider> images, const std::string& name)
    : m_host(host_options{name, std::move(images)}) {
    std::string error;
    if (!m_host.open_bundle(tintara4_bundle(), error)) throw std::runtime_error(error);
    m_host.load();
    m_host.describe();
    m_host.describe_in_context(kOfxImageEffectContextFilter);
    OfxStatus status = kOfxStatOK;
    m_instance = m_host.create_instance(kOfxImageEffectContextFilter, status);
    if (!m_instance) throw std::runtime_error("no instance: " + std::to_string(status));
}

void render_host::connect(std::shared_ptr<host_frame> source, std::shared_ptr<host_frame> output) {
    source_clip().set_frame(std::move(source));
    output_clip().set_frame(std::move(output));
}

OfxStatus render_host::render(OfxRectI window, const std::string& field) {
    return m_host.render(*m_instance, {0.0, window, field});
}

std::vector<std::string> render_host::texts(const std::string& kind) const {
    std::vector<std::string> out;
    // Both the kind and the error type must match, so other message types are left out.
    for (const message_entry& m : m_host.messages())
        if (m.kind == kind && m.type == kOfxMessageError) out.push_back(m.text);
    return out;
}
