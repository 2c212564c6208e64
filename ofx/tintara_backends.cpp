// The factory's process-wide frame server (a ZeroMQ publisher inside DaVinci Resolve, the null server
// elsewhere) and GPU back-ends, made on first use and shut down at Unload.
#include "kwel/core/logger.h"
#include "kwel/network/server_zmq.h"
#include "ofx/tintara_factory.h"

namespace {

// The frame server outside DaVinci Resolve: drops every frame and never has clients.
class server_stub : public kwel::network::server_consumer {
public:
    // Both overloads return at once without reading their arguments, so a caller may send frames
    // without first asking which server it got.
    void send_data(const kwel::network::image_header&, const uint8_t*, std::size_t) override {}
    void send_data(const kwel::network::image_header&, const uint8_t*, std::size_t, const uint8_t*,
                   std::size_t) override {}
    void stop() override {}
    bool has_clients() override { return false; }
    // The header is a function-local static because the caller receives a reference, which has to
    // stay valid after the return.
    const kwel::network::image_header& get_cache_header() const override {
        static const kwel::network::image_header hdr{};
        return hdr;
    }
    std::span<const uint8_t> get_cache_data() const override { return {}; }
};

}  // namespace

// The lock covers both the test and the creation, so two renders arriving together get the same
// server. The factory keeps ownership: the returned pointer dangles once shutdown_server has run.
kwel::network::server_consumer* TintaraFactory::get_server() {
    std::lock_guard lock(m_mutex);
    if (!m_frame_server) {
        // The flag is read only while no server exists. A server already made keeps its kind until
        // shutdown_server drops it.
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
    // The constructor of T runs with m_mutex held. The mutex is not recursive, so such a
    // constructor must not call back into the factory's getters.
    std::lock_guard lock(m_mutex);
    if (!object) object = std::make_unique<T>();
    return object.get();
}

template <class T>
void TintaraFactory::shut_down(std::unique_ptr<T>& object, const char* line) {
    std::lock_guard lock(m_mutex);
    // A back-end that was never asked for, or is already shut down, is skipped without a log line.
    if (!object) return;
    kwel::core::log()->debug(line);
    // release() runs while the object is still whole; reset() then leaves a null pointer, so a
    // later get_or_create builds a new object.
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
    // The server is stopped before it is destroyed, the same order the factory's destructor keeps.
    m_frame_server->stop();
    m_frame_server.reset();
}
