// The plug-in's one export, xTransmitEntry, and the twelve host callbacks it hands out.
#include "kwel/core/logger.h"
#include "platform/transmit/transmit_records.h"
#include "transmitter/transmit_instance.h"
#include "transmitter/transmit_plugin.h"

namespace {

// The host keeps the plug-in object as an untyped pointer in its record. Null comes back both for
// a missing record and for an empty slot, before Startup or after Shutdown, so callers need a
// single check.
SDK::TransmitPlugin* plugin_of(const tmStdParms* std_parms) {
    return std_parms == nullptr ? nullptr : static_cast<SDK::TransmitPlugin*>(std_parms->privatePluginData);
}

// Same scheme for the instance: the slot is filled by CreateInstance. The const record still
// yields a mutable object, since constness does not extend to what the slot points to.
SDK::TransmitInstance* instance_of(const tmInstance* instance) {
    return instance == nullptr ? nullptr
                               : static_cast<SDK::TransmitInstance*>(instance->ioPrivateInstanceData);
}

// Runs `call` on the instance in the record's slot; -1 when the slot is empty.
template <typename Call>
tmResult on_instance(const tmInstance* instance, const char* callback, Call&& call) {
    // The shared guard of the callbacks that need an instance. `call` runs before this returns, so
    // the lambdas below may capture their arguments by reference; its result goes back to the host
    // unchanged.
    SDK::TransmitInstance* object = instance_of(instance);
    if (object == nullptr) {
        kwel::core::log()->error("{}: no transmit instance in the host's record.", callback);
        return tmResult_Failure;
    }
    return call(*object);
}

// Static functions with the signatures the callback table expects. They hold no state: each finds
// its object through the host's records and forwards to it, and the create and dispose pairs also
// manage ownership.
struct TransmitModule {
    static tmResult Startup(tmStdParms* std_parms, tmPluginInfo* plugin_info) {
        auto plugin = SDK::TransmitPlugin::create(std_parms, plugin_info);
        if (!plugin) return tmResult_Failure;
        // From here the host's record holds the sole owning pointer, until Shutdown deletes it.
        // When creation fails, the slot is left as it was.
        std_parms->privatePluginData = plugin.release();
        return tmResult_Success;
    }

    static tmResult Shutdown(tmStdParms* std_parms) {
        if (std_parms == nullptr) return tmResult_Success;
        // Deleting null is harmless, so a Shutdown without a successful Startup passes. Clearing
        // the slot afterwards keeps a repeated call from deleting the object twice.
        delete plugin_of(std_parms);
        std_parms->privatePluginData = nullptr;
        return tmResult_Success;
    }

    // Without a plug-in object there is nothing to set up, and that counts as success, not as an
    // error.
    static tmResult SetupDialog(tmStdParms* std_parms, void* parent_window) {
        SDK::TransmitPlugin* plugin = plugin_of(std_parms);
        return plugin ? plugin->SetupDialog(std_parms, parent_window) : tmResult_Success;
    }

    // With no plug-in object the call succeeds and out_reset is left untouched, so its value stays
    // what the host put there.
    static tmResult NeedsReset(const tmStdParms* std_parms, int32_t* out_reset) {
        SDK::TransmitPlugin* plugin = plugin_of(std_parms);
        return plugin ? plugin->NeedsReset(std_parms, out_reset) : tmResult_Success;
    }

    // Needs both the plug-in object and a record to store the result in. The slot is written after
    // creation has succeeded, so a failure leaves the record unchanged.
    static tmResult CreateInstance(const tmStdParms* std_parms, tmInstance* instance) {
        SDK::TransmitPlugin* plugin = plugin_of(std_parms);
        if (plugin == nullptr || instance == nullptr) return tmResult_Failure;
        auto object = plugin->CreateInstance(std_parms, instance);
        if (!object) return tmResult_Failure;
        // Ownership passes to the host's record; DisposeInstance is the counterpart that ends it.
        instance->ioPrivateInstanceData = object.release();
        return tmResult_Success;
    }

    // Disposal goes through the plug-in object when there is one. Success is reported on each
    // path, even for a null record.
    static tmResult DisposeInstance(const tmStdParms* std_parms, tmInstance* instance) {
        if (SDK::TransmitPlugin* plugin = plugin_of(std_parms)) {
            plugin->DisposeInstance(std_parms, instance);
        } else if (instance != nullptr) {
            // With the plug-in object gone, for example after Shutdown, the instance is deleted
            // directly. The emptied slot makes later callbacks on this record fail in on_instance
            // instead of reaching a deleted object.
            delete instance_of(instance);
            instance->ioPrivateInstanceData = nullptr;
        }
        return tmResult_Success;
    }

    // The record is passed on together with the object found in it, because the instance methods
    // take the host's record as an argument as well.
    static tmResult QueryAudioMode(const tmStdParms* std_parms, const tmInstance* instance, int32_t index,
                                   tmAudioMode* audio_mode) {
        return on_instance(instance, "QueryAudioMode", [&](SDK::TransmitInstance& object) {
            return object.QueryAudioMode(std_parms, instance, index, audio_mode);
        });
    }

    static tmResult QueryVideoMode(const tmStdParms* std_parms, const tmInstance* instance, int32_t index,
                                   tmVideoMode* video_mode) {
        return on_instance(instance, "QueryVideoMode", [&](SDK::TransmitInstance& object) {
            return object.QueryVideoMode(std_parms, instance, index, video_mode);
        });
    }

    // One host call carries both the audio and the video state along with the event; all three go
    // to the instance as they are.
    static tmResult ActivateDeactivate(const tmStdParms* std_parms, const tmInstance* instance,
                                       PrActivationEvent event, int32_t audio_active, int32_t video_active) {
        return on_instance(instance, "ActivateDeactivate", [&](SDK::TransmitInstance& object) {
            return object.ActivateDeactivate(std_parms, instance, event, audio_active, video_active);
        });
    }

    // A null clock record is not checked here: the instance method tests it and returns failure.
    static tmResult StartPlaybackClock(const tmStdParms* std_parms, const tmInstance* instance,
                                       const tmPlaybackClock* clock) {
        return on_instance(instance, "StartPlaybackClock", [&](SDK::TransmitInstance& object) {
            return object.StartPlaybackClock(std_parms, instance, clock);
        });
    }

    // An empty slot is reported as a failure, while stopping an instance whose clock is not
    // running succeeds.
    static tmResult StopPlaybackClock(const tmStdParms* std_parms, const tmInstance* instance) {
        return on_instance(instance, "StopPlaybackClock", [&](SDK::TransmitInstance& object) {
            return object.StopPlaybackClock(std_parms, instance);
        });
    }

    static tmResult PushVideo(const tmStdParms* std_parms, const tmInstance* instance,
                              const tmPushVideo* push) {
        return on_instance(instance, "PushVideo", [&](SDK::TransmitInstance& object) {
            return object.PushVideo(std_parms, instance, push);
        });
    }
};

}  // namespace

// C linkage and default visibility keep the symbol findable by its plain name in the built
// library. The call creates no object; that waits until the host calls Startup through the table.
extern "C" __attribute__((visibility("default"))) tmResult xTransmitEntry(int32_t, int32_t load_flag, void*,
                                                                          tmCallbackTable* table) {
    // A zero load flag asks for no table entries, so the table is left alone and the call still
    // succeeds; a null table is treated the same way.
    if (load_flag == 0 || table == nullptr) return tmResult_Success;
    table->Startup = &TransmitModule::Startup;
    table->Shutdown = &TransmitModule::Shutdown;
    table->SetupDialog = &TransmitModule::SetupDialog;
    table->NeedsReset = &TransmitModule::NeedsReset;
    table->CreateInstance = &TransmitModule::CreateInstance;
    table->DisposeInstance = &TransmitModule::DisposeInstance;
    table->QueryAudioMode = &TransmitModule::QueryAudioMode;
    table->QueryVideoMode = &TransmitModule::QueryVideoMode;
    table->ActivateDeactivate = &TransmitModule::ActivateDeactivate;
    table->StartPlaybackClock = &TransmitModule::StartPlaybackClock;
    table->StopPlaybackClock = &TransmitModule::StopPlaybackClock;
    table->PushVideo = &TransmitModule::PushVideo;
    return tmResult_Success;
}
