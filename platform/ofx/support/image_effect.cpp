// OFX support layer image effects: descriptor calls, clip and image access, the effect's host services.
#include "platform/ofx/support/image_effect.h"

#include "platform/ofx/api/ofx_thumbnail.h"
#include "platform/ofx/support/suites.h"

namespace OFX {

using Private::gEffectSuite;
using Private::gParamSuite;

namespace {

// The OpenCL and Metal support properties take text, unlike the on/off properties in this file
// that are set as 0 or 1.
const char* flag(bool value) {
    return value ? "true" : "false";
}

// Gives 0 for eBitDepthNone and eBitDepthCustom, whose sample size is unknown. The Image
// constructor multiplies by this, so its pixel size becomes 0 as well.
int bytesPerChannel(BitDepthEnum depth) {
    switch (depth) {
        case eBitDepthUByte:
            return 1;
        case eBitDepthUShort:
        case eBitDepthHalf:
            return 2;
        case eBitDepthFloat:
            return 4;
        default:
            return 0;
    }
}

// As with bytesPerChannel, 0 means that the layout is not known.
int componentCount(PixelComponentEnum components) {
    switch (components) {
        case ePixelComponentRGBA:
            return 4;
        case ePixelComponentRGB:
            return 3;
        case ePixelComponentAlpha:
            return 1;
        default:
            return 0;
    }
}

// The property holds x1, y1, x2, y2 at indices 0 to 3, the same order as the fields of OfxRectI. A
// value that cannot be read raises.
OfxRectI readRect(const PropertySet& props, const char* name) {
    return {props.propGetInt(name, 0), props.propGetInt(name, 1), props.propGetInt(name, 2),
            props.propGetInt(name, 3)};
}

}  // namespace

ClipDescriptor::ClipDescriptor(const std::string& name, OfxPropertySetHandle props)
    : m_name(name), m_props(props) {}
void ClipDescriptor::addSupportedComponent(PixelComponentEnum components) {
    // Adds to the list instead of replacing it, so each supported layout needs its own call and a
    // repeated call lists the same layout again.
    m_props.propAppendString(kOfxImageEffectPropSupportedComponents,
                             mapPixelComponentEnumToString(components));
}
void ClipDescriptor::setTemporalClipAccess(bool access) {
    m_props.propSetInt(kOfxImageEffectPropTemporalClipAccess, access ? 1 : 0);
}
void ClipDescriptor::setSupportsTiles(bool tiles) {
    m_props.propSetInt(kOfxImageEffectPropSupportsTiles, tiles ? 1 : 0);
}
void ClipDescriptor::setIsMask(bool mask) {
    m_props.propSetInt(kOfxImageClipPropIsMask, mask ? 1 : 0);
}

// Both host lookups must succeed before anything can be described: the set* and addSupported*
// calls write through m_props, and defineParam needs m_paramSet.
ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle) : m_handle(handle) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(gEffectSuite->getPropertySet(handle, &props));
    m_props = PropertySet(props);
    throwSuiteStatusException(gEffectSuite->getParamSet(handle, &m_paramSet));
}
ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel) {
    m_props.propSetString(kOfxPropLabel, label);
    m_props.propSetString(kOfxPropShortLabel, shortLabel);
    m_props.propSetString(kOfxPropLongLabel, longLabel);
}
void ImageEffectDescriptor::setPluginGrouping(const std::string& grouping) {
    m_props.propSetString(kOfxImageEffectPluginPropGrouping, grouping);
}
void ImageEffectDescriptor::setPluginDescription(const std::string& description) {
    m_props.propSetString(kOfxPropPluginDescription, description);
}
void ImageEffectDescriptor::addSupportedContext(ContextEnum context) {
    // Call once per context; the values build up in the order of the calls.
    m_props.propAppendString(kOfxImageEffectPropSupportedContexts, mapContextEnumToString(context));
}
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum depth) {
    m_props.propAppendString(kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToString(depth));
}
void ImageEffectDescriptor::setSingleInstance(bool single) {
    m_props.propSetInt(kOfxImageEffectPluginPropSingleInstance, single ? 1 : 0);
}
void ImageEffectDescriptor::setHostFrameThreading(bool hostThreading) {
    m_props.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, hostThreading ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool multiResolution) {
    m_props.propSetInt(kOfxImageEffectPropSupportsMultiResolution, multiResolution ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsTiles(bool tiles) {
    m_props.propSetInt(kOfxImageEffectPropSupportsTiles, tiles ? 1 : 0);
}
void ImageEffectDescriptor::setTemporalClipAccess(bool access) {
    m_props.propSetInt(kOfxImageEffectPropTemporalClipAccess, access ? 1 : 0);
}
void ImageEffectDescriptor::setRenderTwiceAlways(bool twice) {
    m_props.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, twice ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool multiple) {
    m_props.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, multiple ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool multiple) {
    m_props.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, multiple ? 1 : 0);
}
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum safety) {
    // Any value other than the two named safe ones is declared unsafe, the most restrictive
    // answer.
    const char* value = safety == eRenderFullySafe      ? kOfxImageEffectRenderFullySafe
                        : safety == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                                        : kOfxImageEffectRenderUnsafe;
    m_props.propSetString(kOfxImageEffectPluginRenderThreadSafety, value);
}
void ImageEffectDescriptor::setSupportsOpenCLRender(bool supported) {
    // Failures are ignored because GPU rendering is an optional part of the API: a host that does
    // not know the property must still be able to load the plug-in. The same holds for Metal
    // below.
    m_props.propSetString(kOfxImageEffectPropOpenCLRenderSupported, flag(supported), 0, false);
}
void ImageEffectDescriptor::setSupportsMetalRender(bool supported) {
    m_props.propSetString(kOfxImageEffectPropMetalRenderSupported, flag(supported), 0, false);
}
void ImageEffectDescriptor::setOverlayInteractDescriptor(EffectOverlayDescriptor* descriptor) {
    // Ownership passes to m_overlay, so the caller must not delete the descriptor, and a second
    // call drops the earlier one. The host receives only the main entry function as an untyped
    // pointer; a null descriptor clears it.
    m_overlay.reset(descriptor);
    m_props.propSetPointer(kOfxImageEffectPluginPropOverlayInteractV1,
                           descriptor ? reinterpret_cast<void*>(descriptor->getMainEntry()) : nullptr);
}

// The returned pointer stays owned by this descriptor. Each clip is its own heap object, so
// defining further clips does not move those already handed out.
ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(gEffectSuite->clipDefine(m_handle, name.c_str(), &props));
    m_clips.push_back(std::make_unique<ClipDescriptor>(name, props));
    return m_clips.back().get();
}

// Defines the parameter at the host first, then wraps the returned property set in a T. The type
// text and T must describe the same kind, as nothing here compares them; the public define calls
// below keep each pair together.
template <class T>
T* ImageEffectDescriptor::defineParam(const std::string& name, const char* type) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(gParamSuite->paramDefine(m_paramSet, type, name.c_str(), &props));
    auto param = std::make_unique<T>(name, props);
    // Taken before the move, because param is null afterwards.
    T* result = param.get();
    m_params.push_back(std::move(param));
    return result;
}
PageParamDescriptor* ImageEffectDescriptor::definePageParam(const std::string& name) {
    return defineParam<PageParamDescriptor>(name, kOfxParamTypePage);
}
GroupParamDescriptor* ImageEffectDescriptor::defineGroupParam(const std::string& name) {
    return defineParam<GroupParamDescriptor>(name, kOfxParamTypeGroup);
}
PushButtonParamDescriptor* ImageEffectDescriptor::definePushButtonParam(const std::string& name) {
    return defineParam<PushButtonParamDescriptor>(name, kOfxParamTypePushButton);
}
ChoiceParamDescriptor* ImageEffectDescriptor::defineChoiceParam(const std::string& name) {
    return defineParam<ChoiceParamDescriptor>(name, kOfxParamTypeChoice);
}
IntParamDescriptor* ImageEffectDescriptor::defineIntParam(const std::string& name) {
    return defineParam<IntParamDescriptor>(name, kOfxParamTypeInteger);
}
StringParamDescriptor* ImageEffectDescriptor::defineStringParam(const std::string& name) {
    return defineParam<StringParamDescriptor>(name, kOfxParamTypeString);
}

// Reads the properties once and keeps them, so later queries need no host call. Data, bounds, row
// bytes, depth and components are required and raise when they cannot be read. In that case the
// destructor does not run, and releasing the handle is left to fetchImage.
Image::Image(OfxPropertySetHandle props) : m_props(props) {
    m_data = m_props.propGetPointer(kOfxImagePropData);
    m_bounds = readRect(m_props, kOfxImagePropBounds);
    m_rod = readRect(m_props, kOfxImagePropRegionOfDefinition);
    m_rowBytes = m_props.propGetInt(kOfxImagePropRowBytes);
    m_depth = mapBitDepthStringToEnum(m_props.propGetString(kOfxImageEffectPropPixelDepth));
    m_components = mapPixelComponentStringToEnum(m_props.propGetString(kOfxImageEffectPropComponents));
    // Field and render scale are optional here: if the reads fail, the field is eFieldNone and the
    // scale is 0 in both directions, so a caller that divides by the scale must check it.
    m_field = mapFieldStringToEnum(m_props.propGetString(kOfxImagePropField, 0, false));
    m_renderScale = {m_props.propGetDouble(kOfxImageEffectPropRenderScale, 0, false),
                     m_props.propGetDouble(kOfxImageEffectPropRenderScale, 1, false)};
    // Float RGBA gives 4 * 4 = 16 bytes and 16-bit RGB gives 2 * 3 = 6. An unlisted depth or
    // layout gives 0.
    m_pixelBytes = bytesPerChannel(m_depth) * componentCount(m_components);
}
Image::~Image() {
    // Hands the image back to the host, so addresses obtained from getPixelAddress must not be
    // used after this.
    gEffectSuite->clipReleaseImage(m_props.propSetHandle());
}

int Image::getPixelComponentCount() const {
    return componentCount(m_components);
}

// Coordinates are those of the image bounds, not counted from the first pixel in memory. The x2
// and y2 edges are exclusive; a position outside, or an image without data, gives null, which
// callers must test.
void* Image::getPixelAddress(int x, int y) const {
    if (!m_data || x < m_bounds.x1 || x >= m_bounds.x2 || y < m_bounds.y1 || y >= m_bounds.y2) return nullptr;
    // The offset is computed in ptrdiff_t so that large images do not overflow int and a negative
    // row stride works. With bounds starting at (10, 20), 1600 bytes per row and 16 per pixel,
    // pixel (12, 23) lies at 3 * 1600 + 2 * 16 = 4832.
    const ptrdiff_t offset = static_cast<ptrdiff_t>(y - m_bounds.y1) * m_rowBytes +
                             static_cast<ptrdiff_t>(x - m_bounds.x1) * m_pixelBytes;
    return static_cast<char*>(m_data) + offset;
}

Clip::Clip(const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props)
    : m_name(name), m_handle(handle), m_props(props) {}
// Asks the host on every call instead of keeping a copy, so the answer follows changes to the
// clip.
BitDepthEnum Clip::getPixelDepth() const {
    return mapBitDepthStringToEnum(m_props.propGetString(kOfxImageEffectPropPixelDepth));
}
PixelComponentEnum Clip::getPixelComponents() const {
    return mapPixelComponentStringToEnum(m_props.propGetString(kOfxImageEffectPropComponents));
}
bool Clip::isConnected() const {
    return m_props.propGetInt(kOfxImageClipPropConnected) != 0;
}
bool Clip::isThumbnail() const {
    // A host that does not know the property, or gives it no value, renders no thumbnail.
    try {
        // The count is checked first because reading index 0 of a property without values could
        // fail with a status other than "unknown", which the handler below does not catch.
        if (m_props.propGetDimension(kOfxImageClipPropThumbnail) < 1) return false;
        return m_props.propGetInt(kOfxImageClipPropThumbnail) != 0;
    } catch (const Exception::PropertyUnknownToHost&) {
        return false;
    }
}
// Returns an image the caller owns and must delete, since deleting it is what releases it at the
// host. Null means that there is no image at this time, while other failures raise.
Image* Clip::fetchImage(double time) {
    OfxPropertySetHandle props = nullptr;
    // The null argument is the region: none is requested, so the host chooses what area to
    // deliver.
    const OfxStatus status = gEffectSuite->clipGetImage(m_handle, time, nullptr, &props);
    // This status is the host's normal answer when the clip has no image at that time, so it must
    // be tested before the general check turns it into an exception.
    if (status == kOfxStatFailed) return nullptr;
    throwSuiteStatusException(status);
    if (!props) return nullptr;
    try {
        return new Image(props);
    } catch (...) {
        // The host has already handed over the image, but no Image exists to release it if the
        // allocation or the constructor raised. Without this line the host would keep it locked.
        gEffectSuite->clipReleaseImage(props);
        throw;
    }
}

// Reads the context once, as an instance keeps the one it was created for; a context text that is
// not listed becomes eContextNone. The parameter set is needed later by fetchParam.
ImageEffect::ImageEffect(OfxImageEffectHandle handle) : m_handle(handle) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(gEffectSuite->getPropertySet(handle, &props));
    m_props = PropertySet(props);
    m_context = mapContextStringToEnum(m_props.propGetString(kOfxImageEffectPropContext));
    throwSuiteStatusException(gEffectSuite->getParamSet(handle, &m_paramSet));
}
ImageEffect::~ImageEffect() = default;

// Looks each clip up at the host once and then returns the same object, which the effect owns. The
// lock covers lookup and insertion, so threads that ask for the same name at once share one Clip.
Clip* ImageEffect::fetchClip(const std::string& name) {
    std::lock_guard lock(m_fetchMutex);
    // This inserts an empty entry when the name is new; the test below tells it from a clip
    // already fetched.
    auto& clip = m_clips[name];
    if (!clip) {
        OfxImageClipHandle handle = nullptr;
        OfxPropertySetHandle props = nullptr;
        if (gEffectSuite->clipGetHandle(m_handle, name.c_str(), &handle, &props) != kOfxStatOK) {
            // Removes the empty entry so that a failed name leaves nothing in the map. The
            // reference clip is dangling from here on and must not be used.
            m_clips.erase(name);
            throw Exception::TypeRequest("no clip " + name);
        }
        clip = std::make_unique<Clip>(name, handle, props);
    }
    return clip.get();
}

// Shares m_fetchMutex with fetchClip and caches in the same way, but also checks the kind. An
// entry is added only after both host checks pass, so a failed fetch can be tried again.
template <class T>
T* ImageEffect::fetchParam(const std::string& name, const char* type) {
    std::lock_guard lock(m_fetchMutex);
    auto found = m_params.find(name);
    if (found == m_params.end()) {
        OfxParamHandle handle = nullptr;
        OfxPropertySetHandle props = nullptr;
        if (gParamSuite->paramGetHandle(m_paramSet, name.c_str(), &handle, &props) != kOfxStatOK)
            throw Exception::TypeRequest("no parameter " + name);
        // The first fetch compares the host's own type text with the one asked for, before a
        // wrapper of the wrong class can be built and cached.
        if (PropertySet(props).propGetString(kOfxParamPropType) != type)
            throw Exception::TypeRequest("parameter " + name + " is not a " + type);
        found = m_params.emplace(name, std::make_unique<T>(name, handle, props)).first;
    }
    // Covers the cached case, where the host is not asked again: a name first fetched as a
    // StringParam and then as an IntParam gives null here and raises.
    T* param = dynamic_cast<T*>(found->second.get());
    if (!param) throw Exception::TypeRequest("parameter " + name + " is not a " + type);
    return param;
}
StringParam* ImageEffect::fetchStringParam(const std::string& name) {
    return fetchParam<StringParam>(name, kOfxParamTypeString);
}
ChoiceParam* ImageEffect::fetchChoiceParam(const std::string& name) {
    return fetchParam<ChoiceParam>(name, kOfxParamTypeChoice);
}
IntParam* ImageEffect::fetchIntParam(const std::string& name) {
    return fetchParam<IntParam>(name, kOfxParamTypeInteger);
}

namespace {
// eMessageMessage has no case of its own and shares the default with unknown values.
const char* messageTypeText(Message::MessageTypeEnum type) {
    switch (type) {
        case Message::eMessageFatal:
            return kOfxMessageFatal;
        case Message::eMessageError:
            return kOfxMessageError;
        case Message::eMessageWarning:
            return kOfxMessageWarning;
        case Message::eMessageLog:
            return kOfxMessageLog;
        case Message::eMessageQuestion:
            return kOfxMessageQuestion;
        default:
            return kOfxMessageMessage;
    }
}
// Statuses other than OK, yes and no count as failed, so a caller that asks a question must handle
// that reply as well as yes and no.
Message::MessageReplyEnum messageReply(OfxStatus status) {
    switch (status) {
        case kOfxStatOK:
            return Message::eMessageReplyOK;
        case kOfxStatReplyYes:
            return Message::eMessageReplyYes;
        case kOfxStatReplyNo:
            return Message::eMessageReplyNo;
        default:
            return Message::eMessageReplyFailed;
    }
}
}  // namespace

// The text always travels as the argument of "%s": a message is never read as a format.
Message::MessageReplyEnum ImageEffect::sendMessage(Message::MessageTypeEnum type, const std::string& id,
                                                   const std::string& message) {
    // Without a message suite the user sees nothing, and the reply says so instead of passing for
    // an OK.
    if (!Private::gMessageSuite) return Message::eMessageReplyFailed;
    return messageReply(
        Private::gMessageSuite->message(m_handle, messageTypeText(type), id.c_str(), "%s", message.c_str()));
}
Message::MessageReplyEnum ImageEffect::setPersistentMessage(Message::MessageTypeEnum type,
                                                            const std::string& id,
                                                            const std::string& message) {
    // Only version 2 can keep a message on display. On an older host the text is sent as an
    // ordinary message, so it is not lost.
    if (!Private::gMessageSuiteV2) return sendMessage(type, id, message);
    return messageReply(Private::gMessageSuiteV2->setPersistentMessage(m_handle, messageTypeText(type),
                                                                       id.c_str(), "%s", message.c_str()));
}
void ImageEffect::clearPersistentMessage() {
    // Nothing needs clearing without version 2, because setPersistentMessage then sent an ordinary
    // message.
    if (Private::gMessageSuiteV2) Private::gMessageSuiteV2->clearPersistentMessage(m_handle);
}
bool ImageEffect::abort() const {
    return gEffectSuite->abort(m_handle) != 0;
}

// The lock is held during the whole walk, so requestRedraw must not call back into addOverlay or
// removeOverlay: that would touch the mutex and the list while both are in use.
void ImageEffect::redrawOverlays() {
    std::lock_guard lock(m_overlayMutex);
    for (OverlayInteract* overlay : m_overlays) overlay->requestRedraw();
}
// The list holds plain pointers and does not own the overlays. Each one must be removed before it
// is destroyed, or the next redrawOverlays would call into freed memory.
void ImageEffect::addOverlay(OverlayInteract* overlay) {
    std::lock_guard lock(m_overlayMutex);
    m_overlays.push_back(overlay);
}
void ImageEffect::removeOverlay(OverlayInteract* overlay) {
    std::lock_guard lock(m_overlayMutex);
    // Drops every entry equal to the pointer and does nothing if there is none, so removing an
    // overlay twice does no harm.
    m_overlays.remove(overlay);
}

// The base versions of these actions decline: they return false and leave the output arguments
// untouched. An override that returns true must fill them in first.
bool ImageEffect::isIdentity(const IsIdentityArguments&, Clip*&, double&) {
    return false;
}
bool ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments&, OfxRectD&) {
    return false;
}
// Does nothing by default, so an effect overrides the change notices only if it has to react to
// them.
void ImageEffect::changedParam(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::changedClip(const InstanceChangedArgs&, const std::string&) {}
bool ImageEffect::getTimeDomain(OfxRangeD&) {
    return false;
}

}  // namespace OFX
