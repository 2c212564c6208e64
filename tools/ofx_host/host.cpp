// Test OFX host: the host record and suites, bundle loading, and the actions it sends to the plug-in.
#include "tools/ofx_host/host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "tools/ofx_host/multi_thread.h"

namespace ofx_host {

namespace {

// `sizeof` counts the terminating null, so the code below subtracts 1 to get the suffix length of
// 11.
constexpr const char kBundleSuffix[] = ".ofx.bundle";
// Bounds notify_plugin_edits, where a plug-in that edits a parameter in answer to each change
// would otherwise loop forever.
constexpr int kMaxPluginEditRounds = 16;

// The host that takes messages whose handle names no effect.
host* g_current = nullptr;

// Picks the host that logs a message: the owner of a live effect, else the current host, which is
// null when there is none.
host* host_of(void* handle) {
    if (effect* e = effect::from(static_cast<OfxImageEffectHandle>(handle))) return &e->owner();
    return g_current;
}

// Formats in two passes: the first measures the text, the second writes it. A null format, an
// empty result and a formatting error all give an empty string.
std::string format_text(const char* format, va_list args) {
    if (!format) return {};
    va_list copy;
    // vsnprintf consumes the argument list, so the measuring pass works on a copy and leaves
    // `args` for the writing pass.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return {};
    // One extra character makes room for the null that vsnprintf writes; the resize then drops it.
    // For "abc", size is 3, the buffer holds 4 and the result is 3 long again.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(size));
    return text;
}

OfxStatus log_message(const char* kind, void* handle, const char* type, const char* id, const char* format,
                      va_list args) {
    host* h = host_of(handle);
    // A null type is refused because the log entry stores it as a string; a null id is stored as
    // empty text instead.
    if (!h || !type) return kOfxStatFailed;
    h->log_message({kind, type, id ? id : "", format_text(format, args)});
    return kOfxStatOK;
}

OfxStatus message(void* handle, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const OfxStatus status = log_message("message", handle, type, id, format, args);
    va_end(args);
    return status;
}

// Unlike message(), this needs a live effect handle and does not fall back to the current host.
OfxStatus set_persistent_message(void* handle, const char* type, const char* id, const char* format, ...) {
    if (!effect::from(static_cast<OfxImageEffectHandle>(handle))) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, format);
    const OfxStatus status = log_message("persistent", handle, type, id, format, args);
    va_end(args);
    return status;
}

// Nothing is removed from the log: the clear is added as an entry of its own, so the log keeps the
// order of sets and clears.
OfxStatus clear_persistent_message(void* handle) {
    effect* e = effect::from(static_cast<OfxImageEffectHandle>(handle));
    if (!e) return kOfxStatErrBadHandle;
    e->owner().log_message({"clear", "", "", ""});
    return kOfxStatOK;
}

const OfxMessageSuiteV2 kMessageSuite = {message, set_persistent_message, clear_persistent_message};

std::mutex g_memory_mutex;
// The blocks handed out and not yet freed, guarded by g_memory_mutex. memory_free uses it to
// recognise its own pointers.
std::set<void*> g_memory;

OfxStatus memory_alloc(void*, size_t bytes, void** out) {
    if (!out) return kOfxStatErrValue;
    *out = std::malloc(bytes ? bytes : 1);
    if (!*out) return kOfxStatErrMemory;
    std::lock_guard lock(g_memory_mutex);
    g_memory.insert(*out);
    return kOfxStatOK;
}

// Refuses a pointer that memory_alloc did not give out or that was already freed, instead of
// passing it to free().
OfxStatus memory_free(void* data) {
    {
        std::lock_guard lock(g_memory_mutex);
        // The entry goes before the block is freed. In the other order, another thread could be
        // given the same address in between, and this erase would then drop the entry of the new
        // block.
        if (g_memory.erase(data) == 0) return kOfxStatErrBadHandle;
    }
    std::free(data);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memory_alloc, memory_free};

// Checks the handle and does nothing else, as there is no buffer to swap.
OfxStatus interact_swap_buffers(OfxInteractHandle handle) {
    return live_handles::find<overlay>(handle) ? kOfxStatOK : kOfxStatErrBadHandle;
}
// Counts the request on the overlay; no draw action is sent from here.
OfxStatus interact_redraw(OfxInteractHandle handle) {
    overlay* o = live_handles::find<overlay>(handle);
    if (!o) return kOfxStatErrBadHandle;
    ++o->redraws;
    return kOfxStatOK;
}
OfxStatus interact_get_property_set(OfxInteractHandle handle, OfxPropertySetHandle* props) {
    overlay* o = live_handles::find<overlay>(handle);
    if (!o || !props) return kOfxStatErrBadHandle;
    *props = o->props.handle();
    return kOfxStatOK;
}

const OfxInteractSuiteV1 kInteractSuite = {interact_swap_buffers, interact_redraw, interact_get_property_set};

// The lookup the plug-in calls through OfxHost. It answers with pointers to static suite tables,
// and with null for a host handle that is not a live property set, a null name, or a suite and
// version pair not listed here.
const void* fetch_suite(OfxPropertySetHandle host_props, const char* name, int version) {
    if (!property_set::from(host_props) || !name) return nullptr;
    const std::string suite = name;
    if (suite == kOfxPropertySuite && version == 1) return &property_set::suite;
    if (suite == kOfxImageEffectSuite && version == 1) return &effect::suite;
    if (suite == kOfxParameterSuite && version == 1) return &param_set::suite;
    // One table serves both versions because the version 2 struct starts with the same message
    // function that makes up version 1.
    if (suite == kOfxMessageSuite && (version == 1 || version == 2)) return &kMessageSuite;
    if (suite == kOfxMultiThreadSuite && version == 1) return &multi_thread::suite;
    if (suite == kOfxInteractSuite && version == 1) return &kInteractSuite;
    if (suite == kOfxMemorySuite && version == 1) return &kMemorySuite;
    return nullptr;
}

}  // namespace

host::host(host_options options) : m_options(std::move(options)) {
    // The host built last takes the messages without an effect. Destroying it leaves no current
    // host, even if an earlier one still exists.
    g_current = this;
    // The plug-in keeps a pointer to m_host, which in turn holds the handle of m_props, so this
    // object must stay at its address while a plug-in is attached.
    m_host = OfxHost{m_props.handle(), &fetch_suite};
    m_props.set_string(kOfxPropType, kOfxTypeImageEffectHost);
    m_props.set_string(kOfxPropName, m_options.name);
    m_props.set_string(kOfxPropLabel, m_options.name);
    m_props.set(kOfxPropVersion, {1, 0, 0});
    m_props.set_string(kOfxPropVersionLabel, "1.0");
    m_props.set(kOfxPropAPIVersion, {1, 4});
    m_props.set_int(kOfxImageEffectHostPropIsBackground, 0);
    m_props.set_int(kOfxImageEffectPropSupportsOverlays, 1);
    m_props.set_int(kOfxImageEffectPropSupportsMultiResolution, 1);
    m_props.set_int(kOfxImageEffectPropSupportsTiles, 1);
    m_props.set_int(kOfxImageEffectPropTemporalClipAccess, 1);
    m_props.set(kOfxImageEffectPropSupportedComponents,
                {std::string(kOfxImageComponentRGBA), std::string(kOfxImageComponentRGB),
                 std::string(kOfxImageComponentAlpha)});
    m_props.set(kOfxImageEffectPropSupportedContexts,
                {std::string(kOfxImageEffectContextFilter), std::string(kOfxImageEffectContextGeneral),
                 std::string(kOfxImageEffectContextPaint)});
    m_props.set(
        kOfxImageEffectPropSupportedPixelDepths,
        {std::string(kOfxBitDepthByte), std::string(kOfxBitDepthShort), std::string(kOfxBitDepthFloat)});
    m_props.set_int(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    m_props.set_int(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    m_props.set_int(kOfxImageEffectPropSetableFrameRate, 0);
    m_props.set_int(kOfxImageEffectPropSetableFielding, 0);
    m_props.set_int(kOfxParamHostPropSupportsCustomInteract, 0);
    m_props.set_int(kOfxParamHostPropSupportsStringAnimation, 0);
    m_props.set_int(kOfxParamHostPropSupportsChoiceAnimation, 1);
    m_props.set_int(kOfxParamHostPropSupportsBooleanAnimation, 1);
    m_props.set_int(kOfxParamHostPropSupportsCustomAnimation, 0);
    // In the OFX parameter properties, -1 means that the number of parameters has no limit.
    m_props.set_int(kOfxParamHostPropMaxParameters, -1);
    m_props.set_int(kOfxParamHostPropMaxPages, 0);
    m_props.set(kOfxParamHostPropPageRowColumnCount, {0, 0});
    // The GPU render properties are strings, "true" or "false", not integers like the support
    // flags above.
    m_props.set_string(kOfxImageEffectPropOpenCLRenderSupported, "true");
    m_props.set_string(kOfxImageEffectPropMetalRenderSupported, "true");
    m_props.set_string(kOfxImageEffectPropCudaRenderSupported, "false");
}

host::~host() {
    if (m_plugin) unload();
    if (g_current == this) g_current = nullptr;
}

// Finds the binary by the bundle's own name, loads it and hands its entry points to attach(). On
// failure `error` says why, and a library loaded by this call is closed again.
bool host::open_bundle(const std::string& bundle_dir, std::string& error) {
    namespace fs = std::filesystem;
    if (m_library) {
        error = "a bundle is already open";
        return false;
    }
    const fs::path dir = fs::path(bundle_dir).lexically_normal();
    // A path with a trailing slash has an empty filename, so the folder name then comes from its
    // parent path: both "a/Foo.ofx.bundle" and "a/Foo.ofx.bundle/" give "Foo.ofx.bundle".
    const std::string folder = (dir.has_filename() ? dir : dir.parent_path()).filename().string();
    // A folder named just ".ofx.bundle" is refused too, as it would leave an empty binary name.
    // "Foo.ofx.bundle" has 14 characters, so the first 3, "Foo", name the binary Foo.ofx.
    if (folder.size() <= sizeof(kBundleSuffix) - 1 ||
        folder.compare(folder.size() - (sizeof(kBundleSuffix) - 1), std::string::npos, kBundleSuffix) != 0) {
        error = "not an OFX bundle folder (its name must end with .ofx.bundle)";
        return false;
    }
    const std::string name = folder.substr(0, folder.size() - (sizeof(kBundleSuffix) - 1));
    const fs::path binary = dir / "Contents" / "Linux-x86-64" / (name + ".ofx");
    std::error_code ec;
    // The overload with an error code returns false for a path it cannot examine, where the other
    // one would throw.
    if (!fs::is_regular_file(binary, ec)) {
        error = "the bundle has no binary Contents/Linux-x86-64/" + name + ".ofx";
        return false;
    }
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of an action, and
    // RTLD_LOCAL keeps the plug-in's symbols out of the lookup for libraries loaded later.
    m_library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        // dlerror() clears the error as it returns it, so it is called once and the result kept.
        const char* reason = dlerror();
        error = std::string("cannot load ") + binary.string() + ": " + (reason ? reason : "unknown error");
        return false;
    }
    auto* count = reinterpret_cast<OfxGetNumberOfPluginsFunction*>(dlsym(m_library, "OfxGetNumberOfPlugins"));
    auto* get = reinterpret_cast<OfxGetPluginFunction*>(dlsym(m_library, "OfxGetPlugin"));
    // OfxSetHost may be absent: attach() skips it when null but requires the other two.
    auto* set_host = reinterpret_cast<OfxSetHostFunction*>(dlsym(m_library, "OfxSetHost"));
    if (!attach(count, get, set_host, dir.string(), error)) {
        dlclose(m_library);
        m_library = nullptr;
        return false;
    }
    return true;
}

// Takes the entry points as arguments, so it does not depend on how they were found. It adopts the
// first plug-in with the image effect API, the expected API version and both of its own entry
// points; later ones are ignored.
bool host::attach(OfxGetNumberOfPluginsFunction* count, OfxGetPluginFunction* get,
                  OfxSetHostFunction* set_host, const std::string& file_path, std::string& error) {
    if (m_plugin) {
        error = "a plug-in is already attached";
        return false;
    }
    if (!count || !get) {
        error = "binary does not export OfxGetNumberOfPlugins and OfxGetPlugin";
        return false;
    }
    // The binary hears of the host before it is asked for its plug-ins. A status other than
    // kOfxStatFailed counts as acceptance.
    if (set_host && set_host(&m_host) == kOfxStatFailed) {
        error = "the binary declined this host";
        return false;
    }
    for (int i = 0, n = count(); i < n && !m_plugin; ++i) {
        OfxPlugin* p = get(i);
        if (p && p->pluginApi && std::strcmp(p->pluginApi, kOfxImageEffectPluginApi) == 0 &&
            p->apiVersion == kOfxImageEffectPluginApiVersion && p->setHost && p->mainEntry)
            m_plugin = p;
    }
    if (!m_plugin) {
        error = "bundle holds no image effect plug-in";
        return false;
    }
    // Set before the plug-in gets the host, so the path is there from its first look at the host
    // properties; describe() copies it to the descriptor.
    m_props.set_string(kOfxPluginPropFilePath, file_path);
    m_plugin->setHost(&m_host);
    return true;
}

// The actions to the plug-in's main entry pass through here; overlays have their own entry point.
// Without an attached plug-in it returns kOfxStatErrBadHandle.
OfxStatus host::call(const char* action, const void* handle, property_set* in_args, property_set* out_args) {
    if (!m_plugin) return kOfxStatErrBadHandle;
    effect* instance = effect::from(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
    // Actions on one instance may overlap, so they are counted, and images are reclaimed by the
    // action that brings the count to 0. With two renders running, the first to end takes it from
    // 2 to 1 and leaves the images of the other alone.
    if (instance) ++instance->actions_in_flight;
    const OfxStatus status = m_plugin->mainEntry(action, handle, in_args ? in_args->handle() : nullptr,
                                                 out_args ? out_args->handle() : nullptr);
    // Images are the plug-in's to release before its action returns; the host reclaims what is left.
    if (instance && --instance->actions_in_flight == 0 && instance->what() == effect::kind::instance)
        instance->release_leaked_images();
    return status;
}

OfxStatus host::load() {
    const OfxStatus status = call(kOfxActionLoad, nullptr, nullptr, nullptr);
    // Remembers whether loading succeeded, since unload() sends the unload action just in that
    // case.
    m_loaded = status == kOfxStatOK || status == kOfxStatReplyDefault;
    return status;
}

// Starts from a new descriptor on each call and keeps it whatever the plug-in answers.
// describe_in_context() and open_overlay() read it, so this call comes before them.
OfxStatus host::describe() {
    m_descriptor = std::make_unique<effect>(*this, effect::kind::descriptor, "");
    m_descriptor->props().set_string(kOfxPluginPropFilePath, m_props.get_string(kOfxPluginPropFilePath));
    return call(kOfxActionDescribe, m_descriptor->handle(), nullptr, nullptr);
}

OfxStatus host::describe_in_context(const std::string& context) {
    if (!m_descriptor) return kOfxStatErrBadHandle;
    auto desc = std::make_unique<effect>(*this, effect::kind::context_descriptor, context);
    // The context's descriptor begins with what the plug-in declared in describe(), then gets its
    // own context, and the plug-in adds to it during the action.
    desc->props().assign_from(m_descriptor->props());
    desc->props().set_string(kOfxImageEffectPropContext, context);
    property_set in;
    in.set_string(kOfxImageEffectPropContext, context);
    const OfxStatus status = call(kOfxImageEffectActionDescribeInContext, desc->handle(), &in, nullptr);
    // Stored even when the action failed, so the caller must check the status before creating
    // instances. Describing the same context again replaces the earlier descriptor.
    m_contexts[context] = std::move(desc);
    return status;
}

effect* host::context_descriptor(const std::string& context) {
    auto found = m_contexts.find(context);
    return found == m_contexts.end() ? nullptr : found->second.get();
}

// Needs a prior describe_in_context() for the same context. On failure it returns null, with the
// reason in `status`.
effect* host::create_instance(const std::string& context, OfxStatus& status) {
    effect* desc = context_descriptor(context);
    if (!desc) {
        status = kOfxStatErrBadHandle;
        return nullptr;
    }
    auto instance = std::make_unique<effect>(*this, effect::kind::instance, context);
    // Clips and parameters must be in place before the create action, in which the plug-in may
    // look them up.
    instance->instantiate_from(*desc);
    status = call(kOfxActionCreateInstance, instance->handle(), nullptr, nullptr);
    // A refused instance is dropped here without a destroy action, as it was never created on the
    // plug-in's side.
    if (status != kOfxStatOK && status != kOfxStatReplyDefault) return nullptr;
    m_instances.push_back(std::move(instance));
    // Parameters the plug-in set while creating the instance are reported back to it as changes
    // before the caller gets the instance.
    notify_plugin_edits(*m_instances.back());
    return m_instances.back().get();
}

// The instance is freed whatever the plug-in answers, so the pointer is dead after a call that
// found it. unload() relies on this to empty its list.
OfxStatus host::destroy_instance(effect* instance) {
    auto found = std::find_if(m_instances.begin(), m_instances.end(),
                              [&](const auto& i) { return i.get() == instance; });
    if (found == m_instances.end()) return kOfxStatErrBadHandle;
    // Overlays of this instance are closed first, while the effect handle in their properties
    // still names a live instance.
    for (auto it = m_overlays.begin(); it != m_overlays.end();) {
        if ((*it)->props.get_pointer(kOfxPropEffectInstance) == instance->handle()) {
            overlay* o = it->get();
            ++it;
            close_overlay(o);
        } else {
            ++it;
        }
    }
    const OfxStatus status = call(kOfxActionDestroyInstance, instance->handle(), nullptr, nullptr);
    m_instances.erase(found);
    return status;
}

// Takes things down in reverse: instances, the unload action, descriptors, and last the library,
// because the steps before it still run code inside it. The status is that of the unload action,
// or OK if none was sent.
OfxStatus host::unload() {
    while (!m_instances.empty()) destroy_instance(m_instances.back().get());
    OfxStatus status = kOfxStatOK;
    if (m_loaded) status = call(kOfxActionUnload, nullptr, nullptr, nullptr);
    m_loaded = false;
    m_contexts.clear();
    m_descriptor.reset();
    m_plugin = nullptr;
    if (m_library) dlclose(m_library);
    m_library = nullptr;
    return status;
}

// Wraps one change in the begin and end actions that OFX requires around it. The result is the
// status of the middle action; those of the other two are dropped.
OfxStatus host::changed(effect& instance, const std::string& name, const char* reason) {
    property_set bracket;
    bracket.set_string(kOfxPropChangeReason, reason);
    call(kOfxActionBeginInstanceChanged, instance.handle(), &bracket, nullptr);
    property_set in;
    in.set_string(kOfxPropType, kOfxTypeParameter);
    in.set_string(kOfxPropName, name);
    in.set_string(kOfxPropChangeReason, reason);
    in.set_double(kOfxPropTime, 0.0);
    in.set(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    const OfxStatus status = call(kOfxActionInstanceChanged, instance.handle(), &in, nullptr);
    call(kOfxActionEndInstanceChanged, instance.handle(), &bracket, nullptr);
    return status;
}

// Handling one change can make the plug-in edit more parameters, so edits are taken in rounds
// until none are left. If reporting "a" makes it set "b", round 0 reports "a", round 1 reports "b"
// and round 2 finds nothing. Edits made during the 16th round are not reported by this call.
void host::notify_plugin_edits(effect& instance) {
    for (int round = 0; round < kMaxPluginEditRounds; ++round) {
        const std::vector<std::string> edits = instance.params().take_plugin_edits();
        if (edits.empty()) return;
        for (const std::string& name : edits) changed(instance, name, kOfxChangePluginEdited);
    }
}

OfxStatus host::set_param(effect& instance, const std::string& name, const std::string& value) {
    param* p = instance.params().find(name);
    // A parameter that holds no value cannot be set and is treated like an unknown name.
    if (!p || p->value_count() == 0) return kOfxStatErrUnknown;
    if (!p->set_from_text(value)) return kOfxStatErrValue;
    // Recorded before the plug-in is told, so the user's edit comes ahead of the edits it causes.
    instance.params().record("user", *p);
    const OfxStatus status = changed(instance, name, kOfxChangeUserEdited);
    notify_plugin_edits(instance);
    return status;
}

// A push button has no value to store, so a press is just a change notice with the user as its
// reason.
OfxStatus host::press(effect& instance, const std::string& name) {
    param* p = instance.params().find(name);
    if (!p || p->type() != kOfxParamTypePushButton) return kOfxStatErrUnknown;
    const OfxStatus status = changed(instance, name, kOfxChangeUserEdited);
    notify_plugin_edits(instance);
    return status;
}

OfxStatus host::render(effect& instance, const render_request& request) {
    property_set in;
    in.set_double(kOfxPropTime, request.time);
    in.set_string(kOfxImageEffectPropFieldToRender, request.field);
    in.set(kOfxImageEffectPropRenderWindow,
           {request.window.x1, request.window.y1, request.window.x2, request.window.y2});
    in.set(kOfxImageEffectPropRenderScale, {request.scale.x, request.scale.y});
    // The image provider adds its own arguments, such as the command queue of a GPU provider, so
    // this function is the same for each kind of image.
    images().fill_render_args(in);
    return call(kOfxImageEffectActionRender, instance.handle(), &in, nullptr);
}

overlay* host::open_overlay(effect& instance, OfxStatus& status) {
    // The overlay's entry point comes from the main descriptor, not from a context's, so
    // describe() must have run and the plug-in must have set it there.
    auto* entry = m_descriptor ? reinterpret_cast<OfxPluginEntryPoint*>(m_descriptor->props().get_pointer(
                                     kOfxImageEffectPluginPropOverlayInteractV1))
                               : nullptr;
    if (!entry) {
        status = kOfxStatErrUnsupported;
        return nullptr;
    }
    auto o = std::make_unique<overlay>();
    o->entry = entry;
    o->props.set_pointer(kOfxPropEffectInstance, instance.handle());
    o->props.set_pointer(kOfxPropInstanceData, nullptr);
    o->props.set(kOfxInteractPropPixelScale, {1.0, 1.0});
    o->props.set(kOfxInteractPropBackgroundColour, {0.0, 0.0, 0.0});
    o->props.set_int(kOfxInteractPropBitDepth, 8);
    o->props.set_int(kOfxInteractPropHasAlpha, 1);
    // The overlay is described and then created, the second step depending on the first. If either
    // fails, it is freed without a destroy action and the caller gets null.
    status = entry(kOfxActionDescribe, o.get(), nullptr, nullptr);
    if (status == kOfxStatOK || status == kOfxStatReplyDefault)
        status = entry(kOfxActionCreateInstance, o.get(), nullptr, nullptr);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault) return nullptr;
    m_overlays.push_back(std::move(o));
    return m_overlays.back().get();
}

OfxStatus host::overlay_action(overlay& interact, const char* action, property_set* in_args) {
    return interact.entry(action, &interact, in_args ? in_args->handle() : nullptr, nullptr);
}

OfxStatus host::close_overlay(overlay* interact) {
    auto found = std::find_if(m_overlays.begin(), m_overlays.end(),
                              [&](const auto& o) { return o.get() == interact; });
    if (found == m_overlays.end()) return kOfxStatErrBadHandle;
    // The plug-in gets its destroy action while the overlay and its properties still exist; the
    // overlay is then freed whatever the answer.
    const OfxStatus status = interact->entry(kOfxActionDestroyInstance, interact, nullptr, nullptr);
    m_overlays.erase(found);
    return status;
}

void host::log_message(message_entry entry) {
    std::lock_guard lock(m_log_mutex);
    m_log.push_back(std::move(entry));
}

std::vector<message_entry> host::messages() const {
    std::lock_guard lock(m_log_mutex);
    // Returns a copy made under the lock, so the caller can read it while other threads add
    // messages.
    return m_log;
}

}  // namespace ofx_host
