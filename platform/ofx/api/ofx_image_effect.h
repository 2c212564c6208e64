/* OpenFX image effect API: contexts, components, actions, effect/clip/image properties and the suite. */
#ifndef TINTARA_PLATFORM_OFX_IMAGE_EFFECT_H
#define TINTARA_PLATFORM_OFX_IMAGE_EFFECT_H

#include "platform/ofx/api/ofx_core.h"
#include "platform/ofx/api/ofx_interact.h"
#include "platform/ofx/api/ofx_memory.h"
#include "platform/ofx/api/ofx_message.h"
#include "platform/ofx/api/ofx_multi_thread.h"
#include "platform/ofx/api/ofx_param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds the string names and the function table through which a host and an image effect plug-in
   talk to each other. Actions reach the plug-in as strings through OfxPlugin's mainEntry, with
   their arguments in property sets keyed by the property names below; the plug-in calls back
   through OfxImageEffectSuiteV1, fetched from the host by name and version. From an effect handle
   the suite leads to its parameters and clips, and from a clip to images, which must be released
   again. Nothing here runs: the spelling of the strings and the order of the slots are the
   contract, so a changed string still compiles and fails only at run time. */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
/* Belongs in OfxPlugin's apiVersion, next to the API string in pluginApi. It versions the API, not
   the plug-in, which has its own major and minor numbers. */
#define kOfxImageEffectPluginApiVersion 1

/* The struct tags are left incomplete, so these handles can only be passed around, not looked
   into. Separate tags let the compiler reject a clip handed over where an effect is expected.
   Images have no handle type of their own: they travel as an OfxPropertySetHandle. */
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;

/* Host and plug-in are separate binaries, each with its own copy of these literals, so compare
   them by content with strcmp and not by pointer. */
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"
#define kOfxImageComponentYUVA "OfxImageComponentYUVA"

/* One of these is the value of kOfxImageEffectPropContext; a plug-in lists the ones it handles in
   kOfxImageEffectPropSupportedContexts. */
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"

/* Values of kOfxPropType. */
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
/* Marks a live instance, while kOfxTypeImageEffect marks the descriptor that is filled in during
   the describe actions. */
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

/* Image effect actions. */
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
/* Works backwards from the output: given the area to be rendered, the plug-in answers which area
   of each input it needs. The region of definition action instead asks how far the output extends. */
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
/* Lets an effect that would change nothing skip its render: it answers kOfxStatOK and names the
   clip and time to use instead, or kOfxStatReplyDefault to be rendered normally. */
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
/* Begin and end bracket one or more render actions, so state shared by a run of frames can be set
   up and torn down around them. */
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
/* Follows the plain describe action, once for a context the plug-in supports. Clips and parameters
   are defined here, through clipDefine and paramDefine. */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"

/* Effect, host and action properties. Some names differ from their values for historical reasons. */
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
/* A property name despite lacking "Prop"; the three names after it are its values. */
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
/* The value has no "Supports", unlike the macro and unlike the PARs property after it. Use the
   macro, since a string typed from its name would not match the other side's property. */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#define kOfxImageEffectPropSetableFrameRate "OfxImageEffectPropSetableFrameRate"
#define kOfxImageEffectPropSetableFielding "OfxImageEffectPropSetableFielding"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"
#define kOfxImageEffectPluginPropOverlayInteractV1 "OfxImageEffectPluginPropOverlayInteractV1"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropInAnalysis "OfxImageEffectPropInAnalysis"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"
#define kOfxImageClipPropContinuousSamples "OfxImageClipPropContinuousSamples"
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageOpaque "OfxImageOpaque"
/* This value and the next contain "Alpha", which the macro names do not, while kOfxImageOpaque
   matches its macro exactly. */
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectPropUnmappedFrameRate "OfxImageEffectPropUnmappedFrameRate"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropUnmappedFrameRange "OfxImageEffectPropUnmappedFrameRange"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"
/* Two doubles, x and y, that take canonical coordinates to pixels. At scale 0.5 and a pixel aspect
   ratio of 1, canonical x 200 falls on pixel 100. */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
/* The value drops "Project" and so differs from that of kOfxImagePropPixelAspectRatio only by the
   word "Effect"; the two are separate properties. */
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
/* Points at the pixel in the corner x1, y1 of the bounds, not at coordinate 0, 0. When a GPU
   render flag is set it is a device buffer and must not be dereferenced on the CPU. */
#define kOfxImagePropData "OfxImagePropData"
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
/* Distance in bytes from one row to the next, which can exceed the packed width and can be
   negative, so step rows by it. With bounds starting at 10, 20, 16-byte pixels and 1024 row bytes,
   pixel 12, 23 lies at 3 * 1024 + 2 * 16 = 3104 bytes from the data pointer. */
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
/* Integer pixel bounds, with the upper ends excluded: a window 0, 0, 1920, 1080 ends at column
   1919 and row 1079. */
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"

/* Field values. */
#define kOfxImageFieldNone "OfxFieldNone"
/* The field values begin with "OfxField", without the "Image" of the macro names. */
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"

/* Passed to fetchSuite together with version 1; the untyped pointer that comes back is then read
   as an OfxImageEffectSuiteV1. */
#define kOfxImageEffectSuite "OfxImageEffectSuite"

/* Function order is part of the ABI. */
typedef struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
    /* Creates a clip on a descriptor while the effect is being described; clipGetHandle looks up
       the same name later, on an instance. */
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name,
                            OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                               OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
    /* The image comes back as a property set holding its data pointer, bounds and row bytes. Each
       successful call needs one clipReleaseImage. */
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                              OfxPropertySetHandle* imageHandle);
    /* Ends the use of the image: its handle and the data pointer read from it must not be used
       afterwards. */
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
    /* Returns a truth value, not an OfxStatus: nonzero asks the render to stop. Comparing it with
       kOfxStatOK, which is 0, would turn the meaning round. */
    int (*abort)(OfxImageEffectHandle imageEffect);
    /* Yields a handle, not an address. The order is alloc, lock to get the pointer, unlock when
       done with it, then free. */
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                  OfxImageMemoryHandle* memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;
/* 13 slots, or 104 bytes with 8-byte pointers. This catches an added or dropped slot but not two
   swapped ones. */
TINTARA_OFX_LAYOUT(sizeof(OfxImageEffectSuiteV1) == 13 * sizeof(void*));
/* Five slots come before clipGetImage. Together with the check on abort it pins two positions; a
   swap among the other slots still compiles, so their order has to be kept by hand. */
TINTARA_OFX_LAYOUT(offsetof(OfxImageEffectSuiteV1, clipGetImage) == 5 * sizeof(void*));
TINTARA_OFX_LAYOUT(offsetof(OfxImageEffectSuiteV1, abort) == 8 * sizeof(void*));

/* Image effect status codes (1000 to 1999). */
#define kOfxStatErrImageFormat ((int)1000)

#ifdef __cplusplus
}
#endif

#endif
