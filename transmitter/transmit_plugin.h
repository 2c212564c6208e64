// The transmit plug-in object built by Startup, and the process-wide publisher and transmit format flags.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "kwel/network/transport.h"
#include "platform/transmit/transmit_records.h"
#include "transmitter/sdk_suites.h"

namespace SDK {

class TransmitInstance;

// Stops the publisher before destroying it when the process (or the plug-in's image) ends.
struct PublisherHolder {
    std::unique_ptr<kwel::network::server_consumer> server;
    ~PublisherHolder();
};

// Guards the creation of the publisher; declared before it, so it is destroyed after it.
extern std::mutex g_server_mutex;
// The publisher shared by every instance of the process, made by the first pushed frame.
extern PublisherHolder m_server;
// Transmit format flags: written by every video query, read by every push (on other threads).
extern std::atomic<bool> m_use_10_bit;
extern std::atomic<bool> m_use_ycbcr;
extern std::atomic<bool> m_use_hdr;

class TransmitPlugin {
public:
    static constexpr const wchar_t* k_display_name = L"Tintara Transmitter";

    // Reads the configuration, starts the logger, describes the plug-in and acquires the five suites; null
    // (with the reason logged) when the basic suite or any of the five is missing.
    static std::unique_ptr<TransmitPlugin> create(tmStdParms* std_parms, tmPluginInfo* plugin_info);
    ~TransmitPlugin();  // releases the suites in acquisition order, then stops the logger
    TransmitPlugin(const TransmitPlugin&) = delete;
    TransmitPlugin& operator=(const TransmitPlugin&) = delete;

    tmResult SetupDialog(tmStdParms* std_parms, void* parent_window);
    tmResult NeedsReset(const tmStdParms* std_parms, int32_t* out_reset);
    // A new instance for the host's record, or null when it could not be made.
    std::unique_ptr<TransmitInstance> CreateInstance(const tmStdParms* std_parms, tmInstance* instance);
    // Destroys the instance held in the record's private-data slot (nothing when it is empty).
    void DisposeInstance(const tmStdParms* std_parms, tmInstance* instance);

    SDKSuites suites;

private:
    TransmitPlugin() = default;
    bool acquire_suites();
    void release_suites();

    int acquired_ = 0;  // suites acquired so far, in order
};

}  // namespace SDK
