// OFX support layer entry: the binary's two exports and the dispatch of host actions to factories and
// effects.
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/ofx/support/image_effect.h"
#include "platform/ofx/support/suites.h"

namespace OFX::Private {

namespace {

// Answers the host's calls by turning each action string into a call on a plugin factory or an
// effect. A registry, filled on first use, holds the factories and the OfxPlugin records the host
// receives. dispatch handles loading, describing, creating and destroying; for other actions it
// finds the effect through the instance data pointer stored on the host's handle at creation, and
// instanceAction unpacks the arguments, calls the effect and writes its answer back. Load has to
// come before actions on a handle, because it fetches the suites they go through. The outermost
// functions turn exceptions into return values.
struct Registry {
    PluginFactoryArray factories;
    std::deque<OfxPlugin> plugins;  // stable addresses for OfxGetPlugin
    // Describe's descriptor keeps its overlay descriptor alive until Unload.
    std::map<std::string, std::unique_ptr<ImageEffectDescriptor>> described;
};

// Each plugin record carries this same function, so all plugins in the binary share one host
// pointer.
void setHost(OfxHost* host) {
    gHost = host;
}

Registry& registry() {
    static Registry s_registry;
    static std::once_flag s_once;
    // Concurrent first callers wait here until the lists are filled.
    std::call_once(s_once, [] {
        OFX::Plugin::getPluginIDs(s_registry.factories);
        // Records follow the order of the factories, so plugin n belongs to factory n. Each record
        // keeps a bare pointer to the ID text, which must therefore live as long as the record.
        for (PluginFactory* factory : s_registry.factories)
            s_registry.plugins.push_back(OfxPlugin{
                kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, factory->getID().c_str(),
                factory->getMajorVersion(), factory->getMinorVersion(), &setHost, factory->getMainEntry()});
    });
    return s_registry;
}

// Matches on getUID, not on the getID text the host sees; an unknown UID gives null, which
// mainEntryStr answers with an error status.
PluginFactory* findFactory(const char* uid) {
    for (PluginFactory* factory : registry().factories)
        if (factory->getUID() == uid) return factory;
    return nullptr;
}

PropertySet effectProperties(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(gEffectSuite->getPropertySet(handle, &props));
    return PropertySet(props);
}

// Gives null when no effect is stored on the handle, which dispatch answers with
// kOfxStatErrBadHandle.
ImageEffect* effectOf(OfxImageEffectHandle handle) {
    return static_cast<ImageEffect*>(effectProperties(handle).propGetPointer(kOfxPropInstanceData, 0, false));
}

OfxPointD readScale(const PropertySet& in) {
    return {in.propGetDouble(kOfxImageEffectPropRenderScale, 0, false),
            in.propGetDouble(kOfxImageEffectPropRenderScale, 1, false)};
}

OfxRectI readWindow(const PropertySet& in) {
    return {
        in.propGetInt(kOfxImageEffectPropRenderWindow, 0), in.propGetInt(kOfxImageEffectPropRenderWindow, 1),
        in.propGetInt(kOfxImageEffectPropRenderWindow, 2), in.propGetInt(kOfxImageEffectPropRenderWindow, 3)};
}

// GPU properties belong to an extension: a host without it simply leaves them out.
RenderArguments readRenderArguments(const PropertySet& in) {
    RenderArguments args;
    args.time = in.propGetDouble(kOfxPropTime);
    args.renderScale = readScale(in);
    args.renderWindow = readWindow(in);
    args.fieldToRender = mapFieldStringToEnum(in.propGetString(kOfxImageEffectPropFieldToRender, 0, false));
    args.isEnabledOpenCLRender = in.propGetInt(kOfxImageEffectPropOpenCLEnabled, 0, false) != 0;
    args.isEnabledCudaRender = in.propGetInt(kOfxImageEffectPropCudaEnabled, 0, false) != 0;
    args.isEnabledMetalRender = in.propGetInt(kOfxImageEffectPropMetalEnabled, 0, false) != 0;
    args.pOpenCLCmdQ = in.propGetPointer(kOfxImageEffectPropOpenCLCommandQueue, 0, false);
    args.pCudaStream = in.propGetPointer(kOfxImageEffectPropCudaStream, 0, false);
    args.pMetalCmdQ = in.propGetPointer(kOfxImageEffectPropMetalCommandQueue, 0, false);
    return args;
}

// Compares the text, since the host's action string need not share an address with the constant.
bool is(const char* action, const char* name) {
    return std::strcmp(action, name) == 0;
}

// Each branch answers kOfxStatOK when the effect handled the action. kOfxStatReplyDefault, also
// the answer for an unmatched action, leaves the host to its default behaviour.
OfxStatus instanceAction(const char* action, ImageEffect& effect, const PropertySet& in,
                         const PropertySet& out) {
    if (is(action, kOfxImageEffectActionRender)) {
        effect.render(readRenderArguments(in));
        return kOfxStatOK;
    }
    if (is(action, kOfxActionInstanceChanged)) {
        InstanceChangedArgs args;
        args.reason = mapChangeReasonStringToEnum(in.propGetString(kOfxPropChangeReason));
        args.time = in.propGetDouble(kOfxPropTime, 0, false);
        args.renderScale = readScale(in);
        const std::string name = in.propGetString(kOfxPropName);
        // The name is a clip's or a parameter's depending on the type; whatever is not a clip goes
        // to changedParam.
        if (in.propGetString(kOfxPropType) == kOfxTypeClip)
            effect.changedClip(args, name);
        else
            effect.changedParam(args, name);
        return kOfxStatOK;
    }
    const bool begin = is(action, kOfxActionBeginInstanceChanged);
    if (begin || is(action, kOfxActionEndInstanceChanged)) {
        const InstanceChangeReason reason =
            mapChangeReasonStringToEnum(in.propGetString(kOfxPropChangeReason));
        begin ? effect.beginChanged(reason) : effect.endChanged(reason);
        return kOfxStatOK;
    }
    if (is(action, kOfxImageEffectActionIsIdentity)) {
        IsIdentityArguments args{
            in.propGetDouble(kOfxPropTime), readScale(in), readWindow(in),
            mapFieldStringToEnum(in.propGetString(kOfxImageEffectPropFieldToRender, 0, false))};
        Clip* clip = nullptr;
        // Starts at the requested time, so an effect that only picks a clip passes through the
        // same frame.
        double time = args.time;
        // Claiming identity without naming a clip gives the host nothing to copy from, so it
        // counts as not being an identity.
        if (!effect.isIdentity(args, clip, time) || !clip) return kOfxStatReplyDefault;
        PropertySet(out).propSetString(kOfxPropName, clip->name());
        PropertySet(out).propSetDouble(kOfxPropTime, time);
        return kOfxStatOK;
    }
    if (is(action, kOfxImageEffectActionBeginSequenceRender)) {
        BeginSequenceRenderArguments args;
        args.frameRange = {in.propGetDouble(kOfxImageEffectPropFrameRange, 0, false),
                           in.propGetDouble(kOfxImageEffectPropFrameRange, 1, false)};
        args.frameStep = in.propGetDouble(kOfxImageEffectPropFrameStep, 0, false);
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive, 0, false) != 0;
        args.renderScale = readScale(in);
        effect.beginSequenceRender(args);
        return kOfxStatOK;
    }
    if (is(action, kOfxImageEffectActionEndSequenceRender)) {
        effect.endSequenceRender({in.propGetInt(kOfxPropIsInteractive, 0, false) != 0, readScale(in)});
        return kOfxStatOK;
    }
    if (is(action, kOfxImageEffectActionGetRegionOfDefinition)) {
        OfxRectD rod{};
        if (!effect.getRegionOfDefinition({in.propGetDouble(kOfxPropTime), readScale(in)}, rod))
            return kOfxStatReplyDefault;
        PropertySet result(out);
        const double values[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
        // The index fixes the meaning: a region from (0, 0) to (1920, 1080) is written as 0, 0,
        // 1920, 1080 at indices 0 to 3.
        for (int i = 0; i < 4; ++i) result.propSetDouble(kOfxImageEffectPropRegionOfDefinition, values[i], i);
        return kOfxStatOK;
    }
    if (is(action, kOfxImageEffectActionGetTimeDomain)) {
        OfxRangeD range{};
        if (!effect.getTimeDomain(range)) return kOfxStatReplyDefault;
        PropertySet(out).propSetDouble(kOfxImageEffectPropFrameRange, range.min, 0);
        PropertySet(out).propSetDouble(kOfxImageEffectPropFrameRange, range.max, 1);
        return kOfxStatOK;
    }
    if (is(action, kOfxActionPurgeCaches)) return effect.purgeCaches(), kOfxStatOK;
    if (is(action, kOfxActionSyncPrivateData)) return effect.syncPrivateData(), kOfxStatOK;
    if (is(action, kOfxActionBeginInstanceEdit)) return effect.beginEdit(), kOfxStatOK;
    if (is(action, kOfxActionEndInstanceEdit)) return effect.endEdit(), kOfxStatOK;
    return kOfxStatReplyDefault;
}

OfxStatus dispatch(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs, PluginFactory& factory) {
    // Only a cast: the handle may still be null here and is checked after Load and Unload. It
    // stands for a descriptor in the describe actions and for an instance in the later ones.
    auto* effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    // Load and Unload come before the handle check because they concern the whole plugin, and
    // because Load is what sets gEffectSuite.
    if (is(action, kOfxActionLoad)) {
        loadSuites();
        factory.load();
        return kOfxStatOK;
    }
    if (is(action, kOfxActionUnload)) {
        factory.unload();
        registry().described.erase(factory.getUID());
        return kOfxStatOK;
    }
    if (!gEffectSuite || !handle) return kOfxStatErrBadHandle;
    if (is(action, kOfxActionDescribe)) {
        auto descriptor = std::make_unique<ImageEffectDescriptor>(effectHandle);
        factory.describe(*descriptor);
        // Stored only after describe has returned, so an exception there discards the new
        // descriptor and keeps any earlier one. A repeated Describe replaces the stored entry.
        registry().described[factory.getUID()] = std::move(descriptor);
        return kOfxStatOK;
    }
    if (is(action, kOfxImageEffectActionDescribeInContext)) {
        // Unlike the one from Describe, this descriptor lives only for the duration of the call.
        ImageEffectDescriptor descriptor(effectHandle);
        const PropertySet in(inArgs);
        factory.describeInContext(descriptor,
                                  mapContextStringToEnum(in.propGetString(kOfxImageEffectPropContext)));
        return kOfxStatOK;
    }
    if (is(action, kOfxActionCreateInstance)) {
        PropertySet props = effectProperties(effectHandle);
        const ContextEnum context = mapContextStringToEnum(props.propGetString(kOfxImageEffectPropContext));
        // The unique_ptr owns the effect until the host's handle has its address, so an exception
        // from propSetPointer deletes it. After release, the stored pointer is the only link to
        // the effect until DestroyInstance.
        std::unique_ptr<ImageEffect> effect(factory.createInstance(effectHandle, context));
        props.propSetPointer(kOfxPropInstanceData, effect.get());
        effect.release();
        return kOfxStatOK;
    }
    ImageEffect* effect = effectOf(effectHandle);
    if (!effect) return kOfxStatErrBadHandle;
    if (is(action, kOfxActionDestroyInstance)) {
        // Cleared before the delete, so a later action on this handle finds null instead of a
        // dangling pointer.
        effectProperties(effectHandle).propSetPointer(kOfxPropInstanceData, nullptr);
        delete effect;
        return kOfxStatOK;
    }
    return instanceAction(action, *effect, PropertySet(inArgs), PropertySet(outArgs));
}

}  // namespace

OfxStatus mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char* uid) {
    try {
        // The lookup sits inside the try because it may build the registry, and no exception may
        // cross into the host's C code.
        PluginFactory* factory = action ? findFactory(uid) : nullptr;
        if (!factory) return kOfxStatErrUnknown;
        return dispatch(action, handle, inArgs, outArgs, *factory);
    } catch (...) {
        return currentExceptionStatus();
    }
}

}  // namespace OFX::Private

OfxExport int OfxGetNumberOfPlugins(void) {
    try {
        return static_cast<int>(OFX::Private::registry().plugins.size());
    } catch (...) {
        // If the registry cannot be built, the host sees a binary without plugins.
        return 0;
    }
}

OfxExport OfxPlugin* OfxGetPlugin(int nth) {
    try {
        auto& plugins = OFX::Private::registry().plugins;
        if (nth < 0 || nth >= static_cast<int>(plugins.size())) return nullptr;
        // The address stays valid after the call, as the registry is static and its records are
        // not changed once filled.
        return &plugins[static_cast<size_t>(nth)];
    } catch (...) {
        return nullptr;
    }
}
