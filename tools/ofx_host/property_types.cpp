// Test OFX host: the type of every property the API defines; a set of an unknown name is refused.
#include <unordered_map>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "platform/ofx/api/ofx_thumbnail.h"
#include "tools/ofx_host/property_set.h"

namespace ofx_host {

namespace {

// Parameter defaults and ranges are typed by their parameter and created when it is defined.
const std::unordered_map<std::string, prop_type>& types() {
    // The lambda runs once, the first time types() is entered, and the language makes other
    // threads wait until it has finished. After that the map is const and never changes, so
    // property sets on several threads can look names up without taking a lock.
    static const std::unordered_map<std::string, prop_type> s_types = [] {
        // Keys are std::string, so a lookup compares the text of a name and not the address of the
        // literal; a plug-in built separately has its own copies of these literals and still
        // matches. Each loop assigns with t[name], so a name entered in two lists would quietly
        // take the type of the later list. Keep every name in one list.
        std::unordered_map<std::string, prop_type> t;
        // Addresses and opaque handles, held in the void* member of prop_value. The GPU properties
        // are spread over three lists: the OpenCL command queue is a pointer here, whether OpenCL
        // rendering is supported is a string, and whether it is enabled for a call is an integer.
        // A new GPU path needs its names placed in the same way.
        for (const char* name :
             {kOfxPropInstanceData, kOfxPropEffectInstance, kOfxPropHostOSHandle, kOfxImagePropData,
              kOfxImageEffectPluginPropOverlayInteractV1, kOfxImageEffectPropPluginHandle,
              kOfxParamPropInteractV1, kOfxParamPropDataPtr, kOfxParamPropCustomInterpCallbackV1,
              kOfxImageEffectPropOpenCLCommandQueue, kOfxImageEffectPropCudaStream,
              kOfxImageEffectPropMetalCommandQueue})
            t[name] = prop_type::pointer;
        // Only the type is recorded, not how many values a property takes: the supported contexts,
        // pixel depths and components are lists, yet they stand here beside single names such as
        // the label. The render-supported properties belong here although they read like flags,
        // because the API passes them as words such as "true" and "false". Moving them to the
        // integers would make their type disagree with what plug-ins send.
        for (const char* name : {kOfxPropType,
                                 kOfxPropName,
                                 kOfxPropLabel,
                                 kOfxPropShortLabel,
                                 kOfxPropLongLabel,
                                 kOfxPropVersionLabel,
                                 kOfxPropPluginDescription,
                                 kOfxPropIcon,
                                 kOfxPropChangeReason,
                                 kOfxPluginPropFilePath,
                                 kOfxImageEffectPropSupportedContexts,
                                 kOfxImageEffectPluginRenderThreadSafety,
                                 kOfxImageEffectPluginPropGrouping,
                                 kOfxImageEffectPropContext,
                                 kOfxImageEffectPropPixelDepth,
                                 kOfxImageEffectPropComponents,
                                 kOfxImagePropUniqueIdentifier,
                                 kOfxImageClipPropUnmappedPixelDepth,
                                 kOfxImageClipPropUnmappedComponents,
                                 kOfxImageEffectPropPreMultiplication,
                                 kOfxImageEffectPropSupportedPixelDepths,
                                 kOfxImageEffectPropSupportedComponents,
                                 kOfxImageClipPropFieldOrder,
                                 kOfxImagePropField,
                                 kOfxImageClipPropFieldExtraction,
                                 kOfxImageEffectPropFieldToRender,
                                 kOfxImageEffectPropClipPreferencesSlaveParam,
                                 kOfxParamPropType,
                                 kOfxParamPropScriptName,
                                 kOfxParamPropCacheInvalidation,
                                 kOfxParamPropHint,
                                 kOfxParamPropDoubleType,
                                 kOfxPluginPropParamPageOrder,
                                 kOfxParamPropPageChild,
                                 kOfxParamPropParent,
                                 kOfxParamPropChoiceOption,
                                 kOfxParamPropDimensionLabel,
                                 kOfxParamPropStringMode,
                                 kOfxParamPropCustomValue,
                                 kOfxInteractPropSlaveToParam,
                                 kOfxPropKeyString,
                                 kOfxImageEffectPropOpenCLRenderSupported,
                                 kOfxImageEffectPropCudaRenderSupported,
                                 kOfxImageEffectPropCudaStreamSupported,
                                 kOfxImageEffectPropMetalRenderSupported})
            t[name] = prop_type::string;
        // Times, rates, scales and measures in canonical coordinates. Names that look alike can
        // differ in type: the effect's region of definition is real, while an image's own region
        // of definition is counted in pixels and stands with the integers. In the same way the pen
        // position is real and the pen's viewport position is an integer, so check the exact name
        // before moving one.
        for (const char* name : {kOfxPropTime,
                                 kOfxImagePropPixelAspectRatio,
                                 kOfxImageEffectPropFrameRate,
                                 kOfxImageEffectPropUnmappedFrameRate,
                                 kOfxImageEffectPropFrameStep,
                                 kOfxImageEffectPropFrameRange,
                                 kOfxImageEffectPropUnmappedFrameRange,
                                 kOfxImageEffectPropRenderScale,
                                 kOfxImageEffectPropProjectExtent,
                                 kOfxImageEffectPropProjectSize,
                                 kOfxImageEffectPropProjectOffset,
                                 kOfxImageEffectPropProjectPixelAspectRatio,
                                 kOfxImageEffectInstancePropEffectDuration,
                                 kOfxImageEffectPropRegionOfDefinition,
                                 kOfxImageEffectPropRegionOfInterest,
                                 kOfxParamPropIncrement,
                                 kOfxParamPropInteractSize,
                                 kOfxParamPropInteractSizeAspect,
                                 kOfxParamPropInterpolationTime,
                                 kOfxParamPropInterpolationAmount,
                                 kOfxInteractPropPixelScale,
                                 kOfxInteractPropBackgroundColour,
                                 kOfxInteractPropSuggestedColour,
                                 kOfxInteractPropPenPosition,
                                 kOfxInteractPropPenPressure})
            t[name] = prop_type::real;
        // The API has no boolean type, so yes-or-no properties such as kOfxImageClipPropOptional
        // are integers holding 0 or 1. Pixel rectangles are here too: kOfxImagePropBounds and
        // kOfxImageEffectPropRenderWindow each take four ints, x1, y1, x2, y2. The matching member
        // of prop_value is a plain int, which also bounds what kOfxImagePropRowBytes can hold.
        for (const char* name : {kOfxPropAPIVersion,
                                 kOfxPropVersion,
                                 kOfxPropIsInteractive,
                                 kOfxImageEffectHostPropIsBackground,
                                 kOfxImageEffectPluginPropSingleInstance,
                                 kOfxImageEffectPluginPropHostFrameThreading,
                                 kOfxImageEffectPropSupportsMultipleClipDepths,
                                 kOfxImageEffectPropSupportsMultipleClipPARs,
                                 kOfxImageEffectPropSetableFrameRate,
                                 kOfxImageEffectPropSetableFielding,
                                 kOfxImageEffectInstancePropSequentialRender,
                                 kOfxImageEffectPropSupportsOverlays,
                                 kOfxImageEffectPropSupportsMultiResolution,
                                 kOfxImageEffectPropSupportsTiles,
                                 kOfxImageEffectPropInAnalysis,
                                 kOfxImageEffectPropTemporalClipAccess,
                                 kOfxImageClipPropContinuousSamples,
                                 kOfxImageClipPropOptional,
                                 kOfxImageClipPropIsMask,
                                 kOfxImageClipPropConnected,
                                 kOfxImageEffectFrameVarying,
                                 kOfxImagePropBounds,
                                 kOfxImagePropRegionOfDefinition,
                                 kOfxImagePropRowBytes,
                                 kOfxImageEffectPluginPropFieldRenderTwiceAlways,
                                 kOfxImageEffectPropRenderWindow,
                                 kOfxParamHostPropSupportsCustomAnimation,
                                 kOfxParamHostPropSupportsStringAnimation,
                                 kOfxParamHostPropSupportsBooleanAnimation,
                                 kOfxParamHostPropSupportsChoiceAnimation,
                                 kOfxParamHostPropSupportsCustomInteract,
                                 kOfxParamHostPropMaxParameters,
                                 kOfxParamHostPropMaxPages,
                                 kOfxParamHostPropPageRowColumnCount,
                                 kOfxParamPropAnimates,
                                 kOfxParamPropCanUndo,
                                 kOfxParamPropIsAnimating,
                                 kOfxParamPropPluginMayWrite,
                                 kOfxParamPropPersistant,
                                 kOfxParamPropEvaluateOnChange,
                                 kOfxParamPropSecret,
                                 kOfxParamPropShowTimeMarker,
                                 kOfxParamPropEnabled,
                                 kOfxParamPropDigits,
                                 kOfxParamPropIsAutoKeying,
                                 kOfxParamPropStringFilePathExists,
                                 kOfxParamPropInteractMinimumSize,
                                 kOfxParamPropInteractPreferedSize,
                                 kOfxInteractPropPenViewportPosition,
                                 kOfxInteractPropBitDepth,
                                 kOfxInteractPropHasAlpha,
                                 kOfxPropKeySym,
                                 kOfxImageEffectPropOpenCLEnabled,
                                 kOfxImageEffectPropCudaEnabled,
                                 kOfxImageEffectPropMetalEnabled,
                                 kOfxImageClipPropThumbnail})
            t[name] = prop_type::integer;
        // The finished map becomes the static itself. This is the last point where entries can be
        // added, since everything outside the lambda sees it as const.
        return t;
    }();
    // A reference, so a lookup copies nothing; the map lives until the program's static objects
    // are destroyed.
    return s_types;
}

}  // namespace

// The match is exact and case-sensitive. kOfxPropTime gives real, for example, while
// kOfxParamPropDefault gives nothing, because a default has the type of its parameter and is left
// out of the table on purpose. Whoever creates such a property has to supply the type instead of
// asking here.
std::optional<prop_type> known_property_type(const std::string& name) {
    // Both calls to types() return the same static map, so this iterator may be compared with the
    // end() on the next line.
    auto found = types().find(name);
    // An empty optional keeps "unknown" apart from every real type. Callers must test it before
    // use: prop_type's first enumerator is pointer, so falling back to a zero value would turn an
    // unknown name into a pointer property.
    if (found == types().end()) return std::nullopt;
    // The type is returned by value, so the caller holds nothing that refers into the table.
    return found->second;
}

}  // namespace ofx_host
