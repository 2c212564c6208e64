// The plug-in's one factory: plug-in-wide actions and the process-wide frame server; plus its overlay.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kwel/network/transport.h"
#include "platform/ofx/support/image_effect.h"
#include "platform/ofx/support/interact.h"

class TintaraOFXBase;

class TintaraFactory : public OFX::PluginFactoryHelper<TintaraFactory> {
public:
    TintaraFactory();
    void load() override;
    void unload() override;
    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;
    ~TintaraFactory() override;

    // The frame server, created on first use: a subscriber-counting ZeroMQ publisher inside DaVinci Resolve,
    // a server that drops every frame elsewhere. Never null; the factory keeps it.
    kwel::network::server_consumer* get_server();
    void shutdown_server();

    // True when the host name contains "DaVinciResolve" (case-sensitive).
    static bool is_resolve_host(const std::string& host_name);
    static bool m_is_resolve;

private:
    std::mutex m_mutex;  // renders ask for the server concurrently
    std::unique_ptr<kwel::network::server_consumer> m_frame_server;
};

class TintaraInteract : public OFX::OverlayInteract {
public:
    TintaraInteract(OfxInteract* handle, OFX::ImageEffect* effect);
    ~TintaraInteract() override;
    bool draw(const OFX::DrawArgs& args) override;
    bool penMotion(const OFX::PenArgs& args) override;
    bool penDown(const OFX::PenArgs& args) override;
    bool penUp(const OFX::PenArgs& args) override;

private:
    TintaraOFXBase* m_instance;
};

class TintaraOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<TintaraOverlayDescriptor, TintaraInteract> {};
