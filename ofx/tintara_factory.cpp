// Tintara4 entry: registration, the factory's Load/Unload/Describe/DescribeInContext/CreateInstance, the
// process-wide frame server (a ZeroMQ publisher inside DaVinci Resolve, the null server elsewhere) and GPU
// back-ends, and the empty overlay.
#include "ofx/tintara_factory.h"

#include <exception>

#include "kwel/core/logger.h"
#include "kwel/network/server_zmq.h"
#include "ofx/tintara_identity.h"
#include "ofx/tintara_ofx_base.h"
#include "ofx/tintara_plugin_ofx.h"
#include "qel/common/config_utils.h"
#include "qel/common/file_utils.h"

bool TintaraFactory::m_is_resolve = false;

namespace {

// The frame server outside DaVinci Resolve: drops every frame and never has clients.
class server_stub : public kwel::network::server_consumer {
public:
    void send_data(const kwel::network::image_header&, const uint8_t*, std::size_t) override {}
    void send_data(const kwel::network::image_header&, const uint8_t*, std::size_t, const uint8_t*,
                   std::size_t) override {}
    void stop() override {}
    bool has_clients() override { return false; }
    const kwel::network::image_header& get_cache_header() const override {
        static const kwel::network::image_header hdr{};
        return hdr;
    }
    const std::vector<uint8_t>& get_cache_data() const override {
        static const std::vector<uint8_t> v;
        return v;
    }
};

}  // namespace

TintaraFactory::TintaraFactory()
    : OFX::PluginFactoryHelper<TintaraFactory>(qel::ofx_identity::plugin_id, qel::ofx_identity::version_major,
                                               qel::ofx_identity::version_minor) {
    kwel::core::log()->debug("TintaraFactory::TintaraFactory");
}

// A frame server still present at exit (no Unload) is stopped before it goes, so its thread never outlives
// it.
TintaraFactory::~TintaraFactory() {
    if (m_frame_server) m_frame_server->stop();
}

void TintaraFactory::load() {
    const std::string log_path = qel::FileUtils::get_tintara_ofx_log_path();
    const qel::OfxConfig config = qel::ConfigUtils::read_tintara_ofx_config();
    // A log file that cannot be created must not refuse the plug-in: it runs on with the discarding logger.
    try {
        kwel::core::start_logger(
            log_path, config.debug_log ? kwel::core::LogLevel::Debug : kwel::core::LogLevel::Default);
    } catch (const std::exception&) {
    }
    kwel::core::log()->debug("TintaraFactory::load()");
}

void TintaraFactory::unload() {
    kwel::core::log()->debug("TintaraFactory::unload()");
    shutdown_ocl_processor();
    shutdown_metal_processor();
    shutdown_remote();
    shutdown_server();
    kwel::core::shutdown_logger();
}

void TintaraFactory::describe(OFX::ImageEffectDescriptor& desc) {
    TintaraOFXBase::describe(desc, qel::ofx_identity::label, qel::ofx_identity::grouping,
                             qel::ofx_identity::description);
    desc.setSupportsOpenCLRender(true);
    desc.setSupportsMetalRender(true);
    desc.setOverlayInteractDescriptor(new TintaraOverlayDescriptor);
}

void TintaraFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) {
    kwel::core::log()->debug("TintaraFactory::describeInContext()");
    m_is_resolve = is_resolve_host(OFX::getImageEffectHostDescription()->hostName);
    TintaraOFXBase::describeInContext(desc, context);
}

OFX::ImageEffect* TintaraFactory::createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) {
    kwel::core::log()->debug("TintaraFactory::createInstance()");
    return new TintaraPluginOFX(handle, *this);
}

bool TintaraFactory::is_resolve_host(const std::string& host_name) {
    return host_name.find("DaVinciResolve") != std::string::npos;
}

kwel::network::server_consumer* TintaraFactory::get_server() {
    std::lock_guard lock(m_mutex);
    if (!m_frame_server) {
        if (m_is_resolve) {
            kwel::core::log()->debug("Creating a ZMQ server");
            m_frame_server = std::make_unique<kwel::network::server_zmq>(
                "qel", kwel::network::server_zmq_type::ipc,
                kwel::network::server_zmq_client_tracking::tracking_on);
        } else {
            kwel::core::log()->debug("Creating a stub server");
            m_frame_server = std::make_unique<server_stub>();
        }
    }
    return m_frame_server.get();
}

template <class T>
T* TintaraFactory::get_or_create(std::unique_ptr<T>& object) {
    std::lock_guard lock(m_mutex);
    if (!object) object = std::make_unique<T>();
    return object.get();
}

template <class T>
void TintaraFactory::shut_down(std::unique_ptr<T>& object, const char* line) {
    std::lock_guard lock(m_mutex);
    if (!object) return;
    kwel::core::log()->debug(line);
    object->release();
    object.reset();
}

RemoteProcessor* TintaraFactory::get_remote() {
    return get_or_create(m_remote);
}
qel::OpenCLProcessor* TintaraFactory::get_ocl_processor() {
    return get_or_create(m_ocl_processor);
}
qel::MetalProcessor* TintaraFactory::get_metal_processor() {
    return get_or_create(m_metal_processor);
}
void TintaraFactory::shutdown_ocl_processor() {
    shut_down(m_ocl_processor, "Shutting down OCL...");
}
void TintaraFactory::shutdown_metal_processor() {
    shut_down(m_metal_processor, "Shutting down METAL...");
}
void TintaraFactory::shutdown_remote() {
    shut_down(m_remote, "Shutting down remote...");
}

void TintaraFactory::shutdown_server() {
    std::lock_guard lock(m_mutex);
    if (!m_frame_server) return;
    kwel::core::log()->debug("Shutting down server...");
    m_frame_server->stop();
    m_frame_server.reset();
}

TintaraInteract::TintaraInteract(OfxInteract* handle, OFX::ImageEffect* effect)
    : OFX::OverlayInteract(handle), m_instance(dynamic_cast<TintaraOFXBase*>(effect)) {}
TintaraInteract::~TintaraInteract() = default;
bool TintaraInteract::draw(const OFX::DrawArgs&) {
    return true;
}
bool TintaraInteract::penMotion(const OFX::PenArgs&) {
    return false;
}
bool TintaraInteract::penDown(const OFX::PenArgs&) {
    return false;
}
bool TintaraInteract::penUp(const OFX::PenArgs&) {
    return false;
}

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    static TintaraFactory tintara_factory;
    ids.push_back(&tintara_factory);
}
