/* OpenFX parameter API: parameter types, parameter properties and the parameter suite. */
#ifndef TINTARA_PLATFORM_OFX_PARAM_H
#define TINTARA_PLATFORM_OFX_PARAM_H

#include "platform/ofx/api/ofx_property.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names the kinds of parameters, their properties and the host functions that define, read, write
   and animate them. A plug-in defines parameters on a descriptor's parameter set while being
   described, then looks them up by name on an instance's set and works through the handles it
   gets. Static traits such as ranges and labels travel as properties; values go through the
   variadic calls of OfxParameterSuiteV1, where the compiler cannot check their types. Strings and
   slot order must match the host's exactly. */
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"

typedef struct OfxParamStruct* OfxParamHandle;
/* Stands for all parameters of one effect, obtained with getParamSet; an OfxParamHandle stands for
   a single one. */
typedef struct OfxParamSetStruct* OfxParamSetHandle;

/* Parameter types (values of kOfxParamPropType). */
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
/* The value is the zero-based index of an option, not its text, so reordering the options changes
   what saved projects mean. */
#define kOfxParamTypeChoice "OfxParamTypeChoice"
/* Four double components, so reads and writes pass four arguments; RGB takes three. */
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeCustom "OfxParamTypeCustom"
/* Groups and pages only arrange other parameters and carry no value to get or set. */
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamTypePushButton "OfxParamTypePushButton"

/* Host properties about parameters. */
#define kOfxParamHostPropSupportsCustomAnimation "OfxParamHostPropSupportsCustomAnimation"
#define kOfxParamHostPropSupportsStringAnimation "OfxParamHostPropSupportsStringAnimation"
#define kOfxParamHostPropSupportsBooleanAnimation "OfxParamHostPropSupportsBooleanAnimation"
#define kOfxParamHostPropSupportsChoiceAnimation "OfxParamHostPropSupportsChoiceAnimation"
#define kOfxParamHostPropSupportsCustomInteract "OfxParamHostPropSupportsCustomInteract"
#define kOfxParamHostPropMaxParameters "OfxParamHostPropMaxParameters"
#define kOfxParamHostPropMaxPages "OfxParamHostPropMaxPages"
#define kOfxParamHostPropPageRowColumnCount "OfxParamHostPropPageRowColumnCount"
/* Pseudo-entries for a page's child list, placed among parameter names to leave a gap in the
   layout. */
#define kOfxParamPageSkipRow "OfxParamPageSkipRow"
#define kOfxParamPageSkipColumn "OfxParamPageSkipColumn"

/* Parameter properties. */
#define kOfxParamPropInteractV1 "OfxParamPropInteractV1"
#define kOfxParamPropInteractSize "OfxParamPropInteractSize"
#define kOfxParamPropInteractSizeAspect "OfxParamPropInteractSizeAspect"
#define kOfxParamPropInteractMinimumSize "OfxParamPropInteractMinimumSize"
/* The spelling "Prefered" is part of the string both sides compare, so correcting it would break
   the match. The same goes for "Persistant" below. */
#define kOfxParamPropInteractPreferedSize "OfxParamPropInteractPreferedSize"
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
#define kOfxParamPropIsAnimating "OfxParamPropIsAnimating"
#define kOfxParamPropPluginMayWrite "OfxParamPropPluginMayWrite"
#define kOfxParamPropPersistant "OfxParamPropPersistant"
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropCacheInvalidation "OfxParamPropCacheInvalidation"
/* This and the next two are values of kOfxParamPropCacheInvalidation, not properties. */
#define kOfxParamInvalidateValueChange "OfxParamInvalidateValueChange"
#define kOfxParamInvalidateValueChangeToEnd "OfxParamInvalidateValueChangeToEnd"
#define kOfxParamInvalidateAll "OfxParamInvalidateAll"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamPropShowTimeMarker "OfxParamPropShowTimeMarker"
/* Starts with "kOfxPluginProp" because it is set on the plug-in, not on a single parameter. */
#define kOfxPluginPropParamPageOrder "OfxPluginPropParamPageOrder"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
#define kOfxParamPropDataPtr "OfxParamPropDataPtr"
/* One string for each option, in order; the position of a string here is the value that the choice
   parameter returns. */
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
/* The display range only guides the user interface, such as the ends of a slider. Values outside
   it but within kOfxParamPropMin and kOfxParamPropMax are still valid. */
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropDimensionLabel "OfxParamPropDimensionLabel"
#define kOfxParamPropIsAutoKeying "OfxParamPropIsAutoKeying"
/* The value says "CustomCallback" where the macro says "CustomInterpCallback". The property holds
   a pointer to an OfxCustomParamInterpFuncV1. */
#define kOfxParamPropCustomInterpCallbackV1 "OfxParamPropCustomCallbackV1"
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#define kOfxParamPropStringFilePathExists "OfxParamPropStringFilePathExists"
/* This and the four names after it are values of kOfxParamPropStringMode; kOfxParamPropCustomValue
   is a property again. */
#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"
#define kOfxParamStringIsMultiLine "OfxParamStringIsMultiLine"
#define kOfxParamStringIsFilePath "OfxParamStringIsFilePath"
#define kOfxParamStringIsDirectoryPath "OfxParamStringIsDirectoryPath"
#define kOfxParamStringIsLabel "OfxParamStringIsLabel"
#define kOfxParamPropCustomValue "OfxParamPropCustomValue"
#define kOfxParamPropInterpolationTime "OfxParamPropInterpolationTime"
/* Position between the two surrounding keys, from 0 to 1: halfway between keys at times 10 and 20
   it is 0.5. */
#define kOfxParamPropInterpolationAmount "OfxParamPropInterpolationAmount"

/* Values of kOfxParamPropDoubleType. */
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxParamDoubleTypeScale "OfxParamDoubleTypeScale"
#define kOfxParamDoubleTypeAngle "OfxParamDoubleTypeAngle"
#define kOfxParamDoubleTypeTime "OfxParamDoubleTypeTime"
#define kOfxParamDoubleTypeAbsoluteTime "OfxParamDoubleTypeAbsoluteTime"
#define kOfxParamDoubleTypeNormalisedX "OfxParamDoubleTypeNormalisedX"
#define kOfxParamDoubleTypeNormalisedY "OfxParamDoubleTypeNormalisedY"
#define kOfxParamDoubleTypeNormalisedXAbsolute "OfxParamDoubleTypeNormalisedXAbsolute"
#define kOfxParamDoubleTypeNormalisedYAbsolute "OfxParamDoubleTypeNormalisedYAbsolute"
#define kOfxParamDoubleTypeNormalisedXY "OfxParamDoubleTypeNormalisedXY"
#define kOfxParamDoubleTypeNormalisedXYAbsolute "OfxParamDoubleTypeNormalisedXYAbsolute"

/* Called by the host to blend two keys of a custom parameter, whose string value the host cannot
   interpolate itself. The two key values and the amount are in inArgs, and the result goes into
   outArgs. */
typedef OfxStatus(OfxCustomParamInterpFuncV1)(OfxParamSetHandle instance, OfxPropertySetHandle inArgs,
                                              OfxPropertySetHandle outArgs);

/* Values travel through the varargs: pointers to int, double or char* to get, the values themselves to set
   (ints for integer, boolean and choice parameters, doubles for double and colour ones, char* for strings).
   Function order is part of the ABI. */
typedef struct OfxParameterSuiteV1 {
    /* For use while describing: it creates the parameter and hands back its property set, where
       defaults, ranges and labels are then set. */
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                             OfxPropertySetHandle* propertySet);
    /* Looks up a defined parameter by the name given to paramDefine. The handle belongs to this
       instance and must not be used with another one. */
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                                OfxPropertySetHandle* propertySet);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
    /* Pass one pointer for each component, such as three double pointers for an RGB parameter. A
       float pointer compiles too, but the host would write 8 bytes into 4. */
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    /* The time comes before the variadic part, so it is converted to OfxTime as usual; the
       pointers after it are not converted. */
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    /* Write 1.0 and not 1 for a double parameter: the literal 1 travels as an int and is read back
       as a double. A float is fine, since varargs promote it. */
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
    /* Keys count from 0, so the last valid nthKey is the number from paramGetNumKeys minus 1. */
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
    /* A negative direction searches before the time, 0 wants a key exactly at it, and a positive
       one searches after it. */
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    /* The destination comes first. dstOffset is added to the key times: with an offset of 5, a key
       at 10 arrives at 15. */
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                           const OfxRangeD* frameRange);
    /* Groups the changes made up to paramEditEnd into one undo step under this name, so each begin
       needs its end, on error paths too. */
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;
/* 18 slots, or 144 bytes with 8-byte pointers; the three checks after it pin single positions, so
   a shift in the middle is caught as well as a change of length. */
TINTARA_OFX_LAYOUT(sizeof(OfxParameterSuiteV1) == 18 * sizeof(void*));
TINTARA_OFX_LAYOUT(offsetof(OfxParameterSuiteV1, paramGetValue) == 4 * sizeof(void*));
TINTARA_OFX_LAYOUT(offsetof(OfxParameterSuiteV1, paramSetValue) == 8 * sizeof(void*));
/* Slot 17 is the last of the 18, so a new function cannot be slipped in before it without failing
   here. */
TINTARA_OFX_LAYOUT(offsetof(OfxParameterSuiteV1, paramEditEnd) == 17 * sizeof(void*));

#ifdef __cplusplus
}
#endif

#endif
