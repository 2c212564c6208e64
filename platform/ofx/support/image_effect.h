// OFX support layer image effects: descriptors, clips, images, the effect base class and plug-in factories.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ofx/support/core.h"
#include "platform/ofx/support/interact.h"
#include "platform/ofx/support/params.h"

namespace OFX {

class ClipDescriptor {
public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props);
    const std::string& getName() const { return m_name; }
    PropertySet& getPropertySet() { return m_props; }
    void addSupportedComponent(PixelComponentEnum components);
    void setTemporalClipAccess(bool access);
    void setSupportsTiles(bool tiles);
    void setIsMask(bool mask);

private:
    std::string m_name;
    PropertySet m_props;
};

// The plug-in's descriptor (Describe) or its descriptor in one context (DescribeInContext).
class ImageEffectDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    ~ImageEffectDescriptor();
    PropertySet& getPropertySet() { return m_props; }

    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setPluginGrouping(const std::string& grouping);
    void setPluginDescription(const std::string& description);
    void addSupportedContext(ContextEnum context);
    void addSupportedBitDepth(BitDepthEnum depth);
    void setSingleInstance(bool single);
    void setHostFrameThreading(bool hostThreading);
    void setSupportsMultiResolution(bool multiResolution);
    void setSupportsTiles(bool tiles);
    void setTemporalClipAccess(bool access);
    void setRenderTwiceAlways(bool twice);
    void setSupportsMultipleClipPARs(bool multiple);
    void setSupportsMultipleClipDepths(bool multiple);
    void setRenderThreadSafety(RenderSafetyEnum safety);
    // GPU render support; a host without the GPU extension ignores these.
    void setSupportsOpenCLRender(bool supported);
    void setSupportsMetalRender(bool supported);
    // Takes ownership of the overlay descriptor and hands its entry point to the host.
    void setOverlayInteractDescriptor(EffectOverlayDescriptor* descriptor);

    ClipDescriptor* defineClip(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PushButtonParamDescriptor* definePushButtonParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    IntParamDescriptor* defineIntParam(const std::string& name);
    StringParamDescriptor* defineStringParam(const std::string& name);

private:
    template <class T>
    T* defineParam(const std::string& name, const char* type);

    OfxImageEffectHandle m_handle;
    PropertySet m_props;
    OfxParamSetHandle m_paramSet = nullptr;
    std::vector<std::unique_ptr<ClipDescriptor>> m_clips;
    std::vector<std::unique_ptr<ParamDescriptor>> m_params;
    std::unique_ptr<EffectOverlayDescriptor> m_overlay;
};

// An image fetched from a clip; the destructor hands it back to the host.
class Image {
public:
    explicit Image(OfxPropertySetHandle props);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    PropertySet& getPropertySet() { return m_props; }
    void* getPixelData() const { return m_data; }
    OfxRectI getBounds() const { return m_bounds; }
    OfxRectI getRegionOfDefinition() const { return m_rod; }
    int getRowBytes() const { return m_rowBytes; }
    BitDepthEnum getPixelDepth() const { return m_depth; }
    PixelComponentEnum getPixelComponents() const { return m_components; }
    int getPixelComponentCount() const;
    FieldEnum getField() const { return m_field; }
    OfxPointD getRenderScale() const { return m_renderScale; }
    // Address of pixel (x, y), or null outside the bounds.
    void* getPixelAddress(int x, int y) const;

private:
    PropertySet m_props;
    void* m_data = nullptr;
    OfxRectI m_bounds{};
    OfxRectI m_rod{};
    int m_rowBytes = 0;
    BitDepthEnum m_depth = eBitDepthNone;
    PixelComponentEnum m_components = ePixelComponentNone;
    FieldEnum m_field = eFieldNone;
    OfxPointD m_renderScale{1.0, 1.0};
    int m_pixelBytes = 0;
};

class Clip {
public:
    Clip(const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props);
    const std::string& name() const { return m_name; }
    OfxImageClipHandle getHandle() const { return m_handle; }
    PropertySet& getPropertySet() { return m_props; }
    BitDepthEnum getPixelDepth() const;
    PixelComponentEnum getPixelComponents() const;
    bool isConnected() const;
    // True when the host marks the clip as rendering a thumbnail; without the property or its value: false.
    bool isThumbnail() const;
    // The image at the time, or null when the host has none; the caller deletes it.
    Image* fetchImage(double time);

private:
    std::string m_name;
    OfxImageClipHandle m_handle;
    PropertySet m_props;
};

struct RenderArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{};
    FieldEnum fieldToRender = eFieldNone;
    bool isEnabledOpenCLRender = false;
    bool isEnabledCudaRender = false;
    bool isEnabledMetalRender = false;
    void* pOpenCLCmdQ = nullptr;
    void* pCudaStream = nullptr;
    void* pMetalCmdQ = nullptr;
};
struct BeginSequenceRenderArguments {
    OfxRangeD frameRange{0.0, 0.0};
    double frameStep = 1.0;
    bool isInteractive = false;
    OfxPointD renderScale{1.0, 1.0};
};
struct EndSequenceRenderArguments {
    bool isInteractive = false;
    OfxPointD renderScale{1.0, 1.0};
};
struct IsIdentityArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
    OfxRectI renderWindow{};
    FieldEnum fieldToRender = eFieldNone;
};
struct RegionOfDefinitionArguments {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};
struct InstanceChangedArgs {
    InstanceChangeReason reason = eChangeUserEdit;
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};

// Base of every effect instance. The virtual operations answer the host's instance actions; the defaults
// tell the host to do what it does without the plug-in.
class ImageEffect {
public:
    explicit ImageEffect(OfxImageEffectHandle handle);
    virtual ~ImageEffect();
    ImageEffect(const ImageEffect&) = delete;
    ImageEffect& operator=(const ImageEffect&) = delete;

    OfxImageEffectHandle getHandle() const { return m_handle; }
    PropertySet& getPropertySet() { return m_props; }
    ContextEnum getContext() const { return m_context; }

    // Clips and parameters are fetched once and owned by the effect; an unknown name raises.
    Clip* fetchClip(const std::string& name);
    StringParam* fetchStringParam(const std::string& name);
    ChoiceParam* fetchChoiceParam(const std::string& name);
    IntParam* fetchIntParam(const std::string& name);

    Message::MessageReplyEnum sendMessage(Message::MessageTypeEnum type, const std::string& id,
                                          const std::string& message);
    Message::MessageReplyEnum setPersistentMessage(Message::MessageTypeEnum type, const std::string& id,
                                                   const std::string& message);
    void clearPersistentMessage();
    // True when the host wants the current render stopped.
    bool abort() const;
    // Asks the host to redraw every open overlay of this effect.
    void redrawOverlays();

    virtual void purgeCaches() {}
    virtual void syncPrivateData() {}
    virtual void render(const RenderArguments& args) = 0;
    virtual void beginSequenceRender(const BeginSequenceRenderArguments&) {}
    virtual void endSequenceRender(const EndSequenceRenderArguments&) {}
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip, double& identityTime);
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod);
    virtual void beginEdit() {}
    virtual void endEdit() {}
    virtual void beginChanged(InstanceChangeReason) {}
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName);
    virtual void endChanged(InstanceChangeReason) {}
    virtual bool getTimeDomain(OfxRangeD& range);

private:
    friend class OverlayInteract;
    template <class T>
    T* fetchParam(const std::string& name, const char* type);
    void addOverlay(OverlayInteract* overlay);
    void removeOverlay(OverlayInteract* overlay);

    OfxImageEffectHandle m_handle;
    PropertySet m_props;
    ContextEnum m_context = eContextNone;
    OfxParamSetHandle m_paramSet = nullptr;
    std::mutex m_fetchMutex;  // renders may fetch on several threads
    std::map<std::string, std::unique_ptr<Clip>> m_clips;
    std::map<std::string, std::unique_ptr<Param>> m_params;
    std::mutex m_overlayMutex;
    std::list<OverlayInteract*> m_overlays;
};

// One plug-in of the binary: answers the plug-in-wide actions.
class PluginFactory {
public:
    virtual void load() {}
    virtual void unload() {}
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    virtual const std::string& getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
    virtual ~PluginFactory() = default;
};

using PluginFactoryArray = std::vector<PluginFactory*>;

namespace Private {
OfxStatus mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char* uid);
}

// Gives each factory class its own entry point, which finds the factory by its unique id.
template <class FACTORY>
class FactoryMainEntry {
protected:
    static std::string s_uid;
    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                               OfxPropertySetHandle outArgs) {
        return Private::mainEntryStr(action, handle, inArgs, outArgs, s_uid.c_str());
    }
};
template <class FACTORY>
std::string FactoryMainEntry<FACTORY>::s_uid;

// Holds a factory's identifier and version.
template <class FACTORY>
class PluginFactoryHelper : public FactoryMainEntry<FACTORY>, public PluginFactory {
public:
    PluginFactoryHelper(const std::string& id, unsigned int major, unsigned int minor)
        : m_id(id), m_major(major), m_minor(minor) {
        this->s_uid = id + "." + std::to_string(major) + "." + std::to_string(minor);
    }
    const std::string& getID() const override { return m_id; }
    const std::string& getUID() const override { return this->s_uid; }
    unsigned int getMajorVersion() const override { return m_major; }
    unsigned int getMinorVersion() const override { return m_minor; }
    OfxPluginEntryPoint* getMainEntry() override { return &FactoryMainEntry<FACTORY>::mainEntry; }

private:
    std::string m_id;
    unsigned int m_major;
    unsigned int m_minor;
};

namespace Plugin {
// Supplied by the plug-in: appends its factories. Called once, at the host's first question.
void getPluginIDs(PluginFactoryArray& ids);
}  // namespace Plugin

}  // namespace OFX
