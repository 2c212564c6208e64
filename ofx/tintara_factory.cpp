// Tintara4 entry: registration and the factory's Load/Unload/Describe/DescribeInContext/CreateInstance.
#include "ofx/tintara_factory.h"

#include <exception>

#include "kwel/core/log_console.h"
#include "kwel/core/logger.h"
#include "ofx/tintara_identity.h"
#include "ofx/tintara_ofx_base.h"
#include "ofx/tintara_plugin_ofx.h"
#include "qel/common/config_utils.h"
#include "qel/common/file_utils.h"

bool TintaraFactory::m_is_resolve = false;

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
        // The host's console is not ours: only warnings and errors go there, every line goes to the file.
        kwel::core::console_warnings_only();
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

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    static TintaraFactory tintara_factory;
    ids.push_back(&tintara_factory);
}
