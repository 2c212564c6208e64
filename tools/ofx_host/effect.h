// Test OFX host: effect descriptors and instances with their clips and images, and the image effect suite.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ofx/api/ofx_image_effect.h"
#include "tools/ofx_host/image_provider.h"
#include "tools/ofx_host/param_store.h"
#include "tools/ofx_host/property_set.h"

namespace ofx_host {

class host;
class effect;

class clip : public registered<clip> {
public:
    clip(effect& owner, std::string name);
    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    static clip* from(OfxImageClipHandle handle) { return live_handles::find<clip>(handle); }
    const std::string& name() const { return m_name; }
    effect& owner() { return m_owner; }
    property_set& props() { return m_props; }

    // Connects a frame (its depth and components become the clip's) or, with null, disconnects the clip.
    void set_frame(std::shared_ptr<host_frame> frame);
    std::shared_ptr<host_frame> frame() const;
    // Sets the thumbnail property, or removes it as a host without it would.
    void set_thumbnail(std::optional<bool> thumbnail);

private:
    effect& m_owner;
    std::string m_name;
    property_set m_props;
    mutable std::mutex m_mutex;
    std::shared_ptr<host_frame> m_frame;
};

// An image handed to the plug-in: a property set that keeps its frame alive until released.
struct image : registered<image> {
    explicit image(effect& source) : owner(source) { props.owner = this; }
    effect& owner;
    property_set props;
    std::shared_ptr<host_frame> frame;
    void* data = nullptr;
};

class effect : public registered<effect> {
public:
    enum class kind { descriptor, context_descriptor, instance };
    effect(host& owner, kind k, const std::string& context);
    ~effect();
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    static effect* from(OfxImageEffectHandle handle) { return live_handles::find<effect>(handle); }

    host& owner() { return m_host; }
    kind what() const { return m_kind; }
    property_set& props() { return m_props; }
    param_set& params() { return m_params; }
    clip* define_clip(const std::string& name);
    clip* find_clip(const std::string& name);
    std::vector<clip*> clips();
    // Makes this instance what a context descriptor declared: its properties, clips and parameters.
    void instantiate_from(effect& descriptor);

    // Images: fetched through the suite, released through it; whatever is left is released by the host.
    image* fetch_image(clip& source, double time);
    bool release_image(image* img);
    size_t release_leaked_images();
    size_t leaked_image_count() const { return m_leaked; }

    std::atomic<bool> abort_requested{false};
    std::atomic<int> actions_in_flight{0};

    static const OfxImageEffectSuiteV1 suite;

private:
    host& m_host;
    kind m_kind;
    property_set m_props;
    param_set m_params;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<clip>> m_clips;
    std::vector<std::unique_ptr<image>> m_images;
    size_t m_leaked = 0;
};

}  // namespace ofx_host
