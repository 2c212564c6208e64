// Test OFX host: loads one bundle and drives its image effect through the OFX actions, as a real host would.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ofx/api/ofx_image_effect.h"
#include "tools/ofx_host/effect.h"
#include "tools/ofx_host/image_provider.h"
#include "tools/ofx_host/property_set.h"

namespace ofx_host {

// One entry of the host's message log. kind: "message", "persistent" or "clear".
struct message_entry {
    std::string kind;
    std::string type;
    std::string id;
    std::string text;
};

struct host_options {
    std::string name = "TintaraTestHost";
    std::shared_ptr<image_provider> images = std::make_shared<cpu_image_provider>();
};

struct render_request {
    double time = 0.0;
    OfxRectI window{};
    std::string field = kOfxImageFieldNone;
    OfxPointD scale{1.0, 1.0};
};

// An overlay interact opened on an instance.
struct overlay : registered<overlay> {
    OfxPluginEntryPoint* entry = nullptr;
    property_set props;
    int redraws = 0;
};

class host {
public:
    explicit host(host_options options = {});
    ~host();
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    // Opens <dir>/Contents/Linux-x86-64/<name>.ofx of a "<name>.ofx.bundle" folder and picks its first
    // image effect plug-in. False, with the reason (which does not repeat bundle_dir), when that is
    // impossible.
    bool open_bundle(const std::string& bundle_dir, std::string& error);
    // Picks the first image effect plug-in from entry points already in the process (set_host may be
    // null); file_path stands for the bundle's path.
    bool attach(OfxGetNumberOfPluginsFunction* count, OfxGetPluginFunction* get, OfxSetHostFunction* set_host,
                const std::string& file_path, std::string& error);
    const OfxPlugin* plugin() const { return m_plugin; }
    property_set& properties() { return m_props; }
    const host_options& options() const { return m_options; }

    OfxStatus load();
    OfxStatus describe();
    OfxStatus describe_in_context(const std::string& context);
    effect* descriptor() { return m_descriptor.get(); }
    effect* context_descriptor(const std::string& context);
    // Creates an instance in a described context; null, with the status, when the plug-in refused.
    effect* create_instance(const std::string& context, OfxStatus& status);
    OfxStatus destroy_instance(effect* instance);
    // Unload, then the binary is closed. Instances still alive are destroyed first.
    OfxStatus unload();

    // A user edit of a value (text as param::set_from_text takes it) and a button press, each sent as
    // begin/instance-changed/end with the reason "user edited"; the plug-in's own sets follow as "plugin
    // edited".
    OfxStatus set_param(effect& instance, const std::string& name, const std::string& value);
    OfxStatus press(effect& instance, const std::string& name);
    OfxStatus render(effect& instance, const render_request& request);

    overlay* open_overlay(effect& instance, OfxStatus& status);
    OfxStatus overlay_action(overlay& interact, const char* action, property_set* in_args);
    OfxStatus close_overlay(overlay* interact);

    void log_message(message_entry entry);
    std::vector<message_entry> messages() const;
    image_provider& images() { return *m_options.images; }

    // Sends one action to the plug-in's main entry.
    OfxStatus call(const char* action, const void* handle, property_set* in_args, property_set* out_args);

private:
    OfxStatus changed(effect& instance, const std::string& name, const char* reason);
    void notify_plugin_edits(effect& instance);

    host_options m_options;
    property_set m_props;
    OfxHost m_host{};
    void* m_library = nullptr;
    OfxPlugin* m_plugin = nullptr;
    bool m_loaded = false;
    std::unique_ptr<effect> m_descriptor;
    std::map<std::string, std::unique_ptr<effect>> m_contexts;
    std::vector<std::unique_ptr<effect>> m_instances;
    std::vector<std::unique_ptr<overlay>> m_overlays;
    mutable std::mutex m_log_mutex;
    std::vector<message_entry> m_log;
};

}  // namespace ofx_host
