/* OpenFX interact API: overlay and parameter interfaces drawn by the plug-in, their actions and suite. */
#ifndef TINTARA_PLATFORM_OFX_INTERACT_H
#define TINTARA_PLATFORM_OFX_INTERACT_H

#include "platform/ofx/api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names the actions, properties and host calls for interfaces that a plug-in draws inside the
   host's windows. The host sends the actions to the interact's own entry point, with pen and key
   details in the property set arguments. The plug-in answers by drawing, or asks for a redraw
   through the suite. */
#define kOfxInteractSuite "OfxInteractSuite"

typedef struct OfxInteract* OfxInteractHandle;

#define kOfxInteractPropSlaveToParam "OfxInteractPropSlaveToParam"
/* Size of one screen pixel in canonical units; multiply by it to keep handles a constant size on
   screen at different zoom levels. */
#define kOfxInteractPropPixelScale "OfxInteractPropPixelScale"
#define kOfxInteractPropBackgroundColour "OfxInteractPropBackgroundColour"
#define kOfxInteractPropSuggestedColour "OfxInteractPropSuggestedColour"
#define kOfxInteractPropPenPosition "OfxInteractPropPenPosition"
#define kOfxInteractPropPenViewportPosition "OfxInteractPropPenViewportPosition"
#define kOfxInteractPropPenPressure "OfxInteractPropPenPressure"
#define kOfxInteractPropBitDepth "OfxInteractPropBitDepth"
#define kOfxInteractPropHasAlpha "OfxInteractPropHasAlpha"

/* Key properties keep their historical values, which begin with "k". */
#define kOfxPropKeySym "kOfxPropKeySym"
#define kOfxPropKeyString "kOfxPropKeyString"

/* Interacts are described, created and destroyed with the core actions. */
#define kOfxActionDescribeInteract kOfxActionDescribe
/* These aliases expand to the core strings, so the action name alone does not tell an interact
   from an effect. */
#define kOfxActionCreateInstanceInteract kOfxActionCreateInstance
#define kOfxActionDestroyInstanceInteract kOfxActionDestroyInstance
#define kOfxInteractActionDraw "OfxInteractActionDraw"
#define kOfxInteractActionPenMotion "OfxInteractActionPenMotion"
#define kOfxInteractActionPenDown "OfxInteractActionPenDown"
#define kOfxInteractActionPenUp "OfxInteractActionPenUp"
#define kOfxInteractActionKeyDown "OfxInteractActionKeyDown"
#define kOfxInteractActionKeyUp "OfxInteractActionKeyUp"
#define kOfxInteractActionKeyRepeat "OfxInteractActionKeyRepeat"
#define kOfxInteractActionGainFocus "OfxInteractActionGainFocus"
#define kOfxInteractActionLoseFocus "OfxInteractActionLoseFocus"

typedef struct OfxInteractSuiteV1 {
    OfxStatus (*interactSwapBuffers)(OfxInteractHandle interactInstance);
    /* Requests a redraw; the drawing itself happens when the host sends kOfxInteractActionDraw. */
    OfxStatus (*interactRedraw)(OfxInteractHandle interactInstance);
    OfxStatus (*interactGetPropertySet)(OfxInteractHandle interactInstance, OfxPropertySetHandle* property);
} OfxInteractSuiteV1;
/* Three slots, so an added or removed function fails to compile. */
TINTARA_OFX_LAYOUT(sizeof(OfxInteractSuiteV1) == 3 * sizeof(void*));

#ifdef __cplusplus
}
#endif

#endif
