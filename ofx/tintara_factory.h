// The plug-in's one factory: plug-in-wide actions and the process-wide frame server; plus its overlay.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kwel/network/transport.h"
#include "ofx/processing/metal_processor.h"
#include "ofx/processing/opencl_processor.h"
#include "ofx/processing/remote_processor.h"
#include "platform/ofx/support/image_effect.h"
#include "platform/ofx/support/interact.h"

class TintaraFactory : public OFX::PluginFactoryHelper<TintaraFactory> {
public:
    TintaraFactory();
    void load() override;
    void unload() override;
    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;
    ~TintaraFactory() override;

    // The process-wide objects, each created on first use (once, however many renders ask at the same
    // time), never null, kept by the factory and shut down at Unload.
    // The frame server: a subscriber-counting ZeroMQ publisher inside DaVinci Resolve, a server that drops
    // every frame elsewhere.
    kwel::network::server_consumer* get_server();
    RemoteProcessor* get_remote();
    qel::OpenCLProcessor* get_ocl_processor();
    qel::MetalProcessor* get_metal_processor();
    void shutdown_ocl_processor();
    void shutdown_metal_processor();
    void shutdown_remote();
    void shutdown_server();

    // True when the host name contains "DaVinciResolve" (case-sensitive).
    static bool is_resolve_host(const std::string& host_name);
    static bool m_is_resolve;

private:
    template <class T>
    T* get_or_create(std::unique_ptr<T>& object);
    // Logs the line, drops the object's contexts and destroys it, when it exists.
    template <class T>
    void shut_down(std::unique_ptr<T>& object, const char* line);

    std::mutex m_mutex;  // renders ask for the objects concurrently
    // Destroyed in reverse order at exit: Metal, OpenCL, the exporter, then the frame server.
    std::unique_ptr<kwel::network::server_consumer> m_frame_server;
    std::unique_ptr<RemoteProcessor> m_remote;
    std::unique_ptr<qel::OpenCLProcessor> m_ocl_processor;
    std::unique_ptr<qel::MetalProcessor> m_metal_processor;
};

class TintaraInteract : public OFX::OverlayInteract {
public:
    TintaraInteract(OfxInteract* handle, OFX::ImageEffect* effect);
    ~TintaraInteract() override;
    bool draw(const OFX::DrawArgs& args) override;
    bool penMotion(const OFX::PenArgs& args) override;
    bool penDown(const OFX::PenArgs& args) override;
    bool penUp(const OFX::PenArgs& args) override;
};

class TintaraOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<TintaraOverlayDescriptor, TintaraInteract> {};
