// Startup and Shutdown of the transmit plug-in: configuration, logger, plug-in description, host suites.
#include "transmitter/transmit_plugin.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "kwel/core/logger.h"
#include "qel/common/config_utils.h"
#include "qel/common/file_utils.h"
#include "transmitter/transmit_instance.h"
#include "transmitter/utf16.h"

namespace SDK {

// Starts and ends the plug-in for the host: it reads the configuration, starts the logger, fills
// in the description record and acquires five host suites through the basic suite. The suite table
// is walked in the same order for acquiring and releasing, and acquired_ counts how far it got, so
// a partial startup can be undone by the destructor. Instances receive a copy of the suite
// pointers and must therefore be disposed of before the plug-in object. The publisher and format
// flags defined here are process-wide and do not belong to any plug-in object.
std::mutex g_server_mutex;
PublisherHolder m_server;
// Until the first video query replaces them, these defaults select 10-bit RGB without HDR.
std::atomic<bool> m_use_10_bit{true};
std::atomic<bool> m_use_ycbcr{false};
std::atomic<bool> m_use_hdr{false};

PublisherHolder::~PublisherHolder() {
    // The holder is empty when no publisher was ever made.
    if (server) server->stop();
}

namespace {

// Ties a suite's name and version to the address of its pointer in SDKSuites, so one loop can fill
// or clear them all.
struct suite_slot {
    const char* name;
    int32_t version;
    const void** target;
};

// The five suites in acquisition (and release) order.
std::array<suite_slot, 5> suite_slots(SDKSuites& suites) {
    // The slots point into the caller's SDKSuites, which must outlive the returned array.
    // Reordering entries is harmless only while acquiring and releasing both use this table.
    return {{
        {kPlaymodAudioSuiteName, kPlaymodAudioSuiteVersion,
         reinterpret_cast<const void**>(&suites.playmod_audio)},
        {kPPixSuiteName, kPPixSuiteVersion, reinterpret_cast<const void**>(&suites.ppix)},
        {kSequenceInfoSuiteName, kSequenceInfoSuiteVersion,
         reinterpret_cast<const void**>(&suites.sequence_info)},
        {kThreadedWorkSuiteName, kThreadedWorkSuiteVersion,
         reinterpret_cast<const void**>(&suites.threaded_work)},
        {kTimeSuiteName, kTimeSuiteVersion, reinterpret_cast<const void**>(&suites.time)},
    }};
}

void describe_plugin(tmPluginInfo& info) {
    // The name sits at an odd byte of the packed record: convert aligned, then copy the units and the zero.
    std::array<unsigned short, tmPluginInfo_NameUnits> name{};
    copyConvertStringLiteralIntoUTF16(TransmitPlugin::k_display_name, name.data());
    // The display name has 19 characters, so 20 units or 40 bytes are copied. A longer name must
    // still fit tmPluginInfo_NameUnits with its zero, since the converter does not know the size
    // of the array.
    const std::size_t units = std::wcslen(TransmitPlugin::k_display_name) + 1;
    std::memcpy(reinterpret_cast<uint8_t*>(&info) + offsetof(tmPluginInfo, outDisplayName), name.data(),
                units * sizeof(unsigned short));
    info.capability_41 = 1;
    info.capability_45 = 0;
    info.capability_49 = 1;
    info.capability_53 = 1;
    info.capability_57 = 1;
    info.capability_577 = 0;
}

tmBasicSuite* basic_suite(const tmStdParms& std_parms) {
    // Each link of the chain is tested before it is followed. The host's function may itself
    // return null, which create() checks.
    if (std_parms.piSuites == nullptr || std_parms.piSuites->utilFuncs == nullptr ||
        std_parms.piSuites->utilFuncs->getBasicSuite == nullptr)
        return nullptr;
    return std_parms.piSuites->utilFuncs->getBasicSuite();
}

}  // namespace

std::unique_ptr<TransmitPlugin> TransmitPlugin::create(tmStdParms* std_parms, tmPluginInfo* plugin_info) {
    const qel::OfxConfig config = qel::ConfigUtils::read_tintara_ofx_config();
    // The logger starts before the arguments are checked so that a refusal can be logged.
    kwel::core::start_logger(qel::FileUtils::get_adobepp_log_path(),
                             config.debug_log ? kwel::core::LogLevel::Debug : kwel::core::LogLevel::Default);
    kwel::core::log()->debug("TransmitPlugin: Startup.");
    if (std_parms == nullptr || plugin_info == nullptr) {
        kwel::core::log()->error("TransmitPlugin: Startup without host records.");
        // No plug-in object exists yet whose destructor would stop the logger, so this path does
        // it by hand.
        kwel::core::shutdown_logger();
        return nullptr;
    }
    describe_plugin(*plugin_info);

    std::unique_ptr<TransmitPlugin> plugin(new TransmitPlugin());
    plugin->suites.basic = basic_suite(*std_parms);
    // When this test fails acquired_ is still 0, so the destructor makes no call through a missing
    // ReleaseSuite.
    if (plugin->suites.basic == nullptr || plugin->suites.basic->AcquireSuite == nullptr ||
        plugin->suites.basic->ReleaseSuite == nullptr) {
        kwel::core::log()->error("TransmitPlugin: the host offers no basic suite.");
        return nullptr;  // the destructor stops the logger
    }
    if (!plugin->acquire_suites()) return nullptr;  // the destructor released what was acquired
    return plugin;
}

bool TransmitPlugin::acquire_suites() {
    for (const suite_slot& slot : suite_slots(suites)) {
        // The first failure ends the loop. If the third suite is refused, acquired_ is 2 and only
        // the first two are released; if it is granted but null, acquired_ is 3 and it is released
        // too.
        const tmResult result = suites.basic->AcquireSuite(slot.name, slot.version, slot.target);
        if (result == tmResult_Success) ++acquired_;  // released with the others, even when it came back null
        if (result != tmResult_Success || *slot.target == nullptr) {
            kwel::core::log()->error("TransmitPlugin: cannot acquire \"{}\" version {}: {}", slot.name,
                                     slot.version, result);
            return false;
        }
    }
    return true;
}

void TransmitPlugin::release_suites() {
    int index = 0;
    for (const suite_slot& slot : suite_slots(suites)) {
        // With acquired_ at 2, indexes 0 and 1 are released and index 2 leaves the loop.
        if (index++ >= acquired_) break;
        suites.basic->ReleaseSuite(slot.name, slot.version);
        *slot.target = nullptr;
    }
    // Zeroing the count makes a repeated call do nothing.
    acquired_ = 0;
}

TransmitPlugin::~TransmitPlugin() {
    // A null basic suite means that nothing was acquired.
    if (suites.basic != nullptr) release_suites();
    kwel::core::shutdown_logger();
}

tmResult TransmitPlugin::SetupDialog(tmStdParms*, void*) {
    // There is no dialog to show; both arguments are ignored.
    return tmResult_Success;
}

tmResult TransmitPlugin::NeedsReset(const tmStdParms*, int32_t*) {
    return tmResult_Success;
}

std::unique_ptr<TransmitInstance> TransmitPlugin::CreateInstance(const tmStdParms*, tmInstance* instance) {
    if (instance == nullptr) return nullptr;
    // Ownership passes to the caller. DisposeInstance later expects this same object's raw pointer
    // in the record's ioPrivateInstanceData.
    return TransmitInstance::create(instance, suites);
}

void TransmitPlugin::DisposeInstance(const tmStdParms*, tmInstance* instance) {
    if (instance == nullptr) return;
    // Deleting can block, because the instance's destructor waits for its clock loop to leave.
    // Clearing the slot afterwards makes a second disposal of the same record harmless.
    delete static_cast<TransmitInstance*>(instance->ioPrivateInstanceData);
    instance->ioPrivateInstanceData = nullptr;
}

}  // namespace SDK
