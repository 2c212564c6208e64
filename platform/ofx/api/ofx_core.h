/* OpenFX core C API: host and plug-in records, core actions, general properties and status codes. */
#ifndef TINTARA_PLATFORM_OFX_CORE_H
#define TINTARA_PLATFORM_OFX_CORE_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the two functions a plug-in binary exports; everything else in a bundle stays hidden. */
#ifdef __cplusplus
#define OfxExport extern "C" __attribute__((visibility("default")))
#else
#define OfxExport extern __attribute__((visibility("default")))
#endif

/* Layout checks of the records and suites below: real hosts rely on these offsets and slot orders. */
#ifdef __cplusplus
#define TINTARA_OFX_LAYOUT(expr) static_assert(expr, #expr)
#else
#define TINTARA_OFX_LAYOUT(expr) _Static_assert(expr, #expr)
#endif

typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef int OfxStatus;
typedef double OfxTime;

/* What the host hands the plug-in through setHost. */
typedef struct OfxHost {
    OfxPropertySetHandle host;
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;
TINTARA_OFX_LAYOUT(offsetof(OfxHost, host) == 0);
TINTARA_OFX_LAYOUT(offsetof(OfxHost, fetchSuite) == sizeof(void*));

typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                       OfxPropertySetHandle outArgs);

/* One plug-in of a binary, as returned by OfxGetPlugin. */
typedef struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    const char* pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    void (*setHost)(OfxHost* host);
    OfxPluginEntryPoint* mainEntry;
} OfxPlugin;
TINTARA_OFX_LAYOUT(offsetof(OfxPlugin, pluginApi) == 0);
TINTARA_OFX_LAYOUT(offsetof(OfxPlugin, apiVersion) == 8);
TINTARA_OFX_LAYOUT(offsetof(OfxPlugin, pluginIdentifier) == 16);
TINTARA_OFX_LAYOUT(offsetof(OfxPlugin, pluginVersionMajor) == 24);
TINTARA_OFX_LAYOUT(offsetof(OfxPlugin, pluginVersionMinor) == 28);
TINTARA_OFX_LAYOUT(offsetof(OfxPlugin, setHost) == 32);
TINTARA_OFX_LAYOUT(offsetof(OfxPlugin, mainEntry) == 40);

typedef struct OfxRangeI {
    int min, max;
} OfxRangeI;
typedef struct OfxRangeD {
    double min, max;
} OfxRangeD;
typedef struct OfxPointI {
    int x, y;
} OfxPointI;
typedef struct OfxPointD {
    double x, y;
} OfxPointD;
/* Regions hold x1 <= x < x2 and y1 <= y < y2. */
typedef struct OfxRectI {
    int x1, y1, x2, y2;
} OfxRectI;
TINTARA_OFX_LAYOUT(sizeof(OfxRectI) == 16 && offsetof(OfxRectI, y2) == 12);

typedef struct OfxRectD {
    double x1, y1, x2, y2;
} OfxRectD;
TINTARA_OFX_LAYOUT(sizeof(OfxRectD) == 32);

#define kOfxFlagInfiniteMax INT_MAX
#define kOfxFlagInfiniteMin INT_MIN

/* Core actions. */
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"

/* General properties. */
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropIcon "OfxPropIcon"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropEffectInstance "OfxPropEffectInstance"
#define kOfxPropHostOSHandle "OfxPropHostOSHandle"

/* Values of kOfxPropChangeReason. */
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

/* Pixel depths. */
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

/* General status codes (1 to 999). */
#define kOfxStatOK 0
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)

/* The plug-in binary's exports. */
OfxExport int OfxGetNumberOfPlugins(void);
OfxExport OfxPlugin* OfxGetPlugin(int nth);

/* Optional export that some binaries offer before OfxGetNumberOfPlugins; looked up, never required. */
typedef OfxStatus(OfxSetHostFunction)(const OfxHost* host);
typedef int(OfxGetNumberOfPluginsFunction)(void);
typedef OfxPlugin*(OfxGetPluginFunction)(int nth);

#ifdef __cplusplus
}
#endif

#endif
