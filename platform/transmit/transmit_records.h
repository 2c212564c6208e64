// Stand-in for the editor's transmit records: packed host records with the byte positions plug-ins rely on.
// Members nobody names are reserved bytes; the static_asserts pin every position the plug-in reads or writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/transmit/pixel_formats.h"

// 32-bit result of every callback and suite operation: 0 success, anything else failure.
using tmResult = int32_t;
inline constexpr tmResult tmResult_Success = 0;
inline constexpr tmResult tmResult_Failure = -1;

// Why the host (de)activates an instance; the plug-in does not interpret it.
enum PrActivationEvent : int32_t {
    PrActivationEvent_Unspecified = 0,
    PrActivationEvent_PlayerActivated = 1,
    PrActivationEvent_PlayerDeactivated = 2,
};

// Host-side frame handle of the PPix suite.
using PPixHand = struct PPixOpaque*;

// The host's suite record: what the plug-in reaches through tmStdParms.
struct tmUtilityFunctions;
struct tmHostSuites;

// The host's clock, called by the plug-in once per frame with the ticks elapsed since the last call.
using tmClockCallback = void (*)(void* callback_context, int64_t elapsed_ticks);

#pragma pack(push, 1)

struct prRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct tmStdParms {
    uint8_t reserved_0[20];
    void* privatePluginData;  // the plug-in's own object
    tmHostSuites* piSuites;
};

struct tmHostSuites {
    uint8_t reserved_0[28];
    tmUtilityFunctions* utilFuncs;
};

struct tmUtilityFunctions {
    void* reserved_0[7];
    struct tmBasicSuite* (*getBasicSuite)();
};

inline constexpr int tmPluginInfo_NameUnits = 256;

struct tmPluginInfo {
    uint8_t reserved_0[41];
    int32_t capability_41;
    int32_t capability_45;
    int32_t capability_49;
    int32_t capability_53;
    int32_t capability_57;
    uint16_t outDisplayName[tmPluginInfo_NameUnits];  // UTF-16, zero-terminated
    int32_t reserved_573;
    int32_t capability_577;
    uint8_t reserved_581[43];
};

struct tmInstance {
    int32_t inInstanceID;
    int32_t inTimelineID;
    int32_t inPlayID;
    int32_t inHasAudio;
    int32_t inNumChannels;
    uint8_t reserved_20[64];
    int32_t inAudioSampleType;
    float inAudioSampleRate;  // sample frames per second
    int32_t reserved_92;
    int32_t inVideoWidth;  // the plug-in reads the low 16 bits
    int32_t inVideoHeight;
    int32_t reserved_104[2];
    int64_t inVideoFrameRate;  // ticks per frame
    int32_t reserved_120;
    void* ioPrivateInstanceData;  // the plug-in's instance object
};

struct tmAudioMode {
    float outAudioSampleRate;
    int32_t outSampleRate;
    int32_t outChannelCount;
    int32_t outSampleTypeA;
    int32_t outSampleTypeB;
    uint8_t reserved_20[56];
    int64_t outAudioFrameDuration;  // ticks
};

struct tmVideoMode {
    int32_t outWidth;
    int32_t outHeight;
    uint8_t outPixelAspect[8];
    int32_t outFieldType;
    PrPixelFormat outPixelFormat;
    uint8_t reserved_24[16];
    int64_t outFrameDuration;  // ticks
};

struct tmPlaybackClock {
    tmClockCallback inClockCallback;
    void* inCallbackContext;
    int64_t inStartTime;  // ticks
    int32_t inPlayMode;   // tmPlayMode_*
};

inline constexpr int32_t tmPlayMode_Playing = 1;
inline constexpr int32_t tmPlayMode_Scrubbing = 2;

// One pushed frame; only the handle is read.
struct tmLabeledFrame {
    PPixHand inFrame;
    uint8_t reserved_8[8];
};

struct tmPushVideo {
    int64_t inTime;  // ticks
    uint8_t reserved_8[8];
    const tmLabeledFrame* inFrames;
    uint64_t inFrameCount;
};

#pragma pack(pop)

// The host's callback table that xTransmitEntry fills, in slot order.
struct tmCallbackTable {
    tmResult (*Startup)(tmStdParms*, tmPluginInfo*);
    tmResult (*Shutdown)(tmStdParms*);
    tmResult (*SetupDialog)(tmStdParms*, void* parent_window);
    tmResult (*NeedsReset)(const tmStdParms*, int32_t* out_reset);
    tmResult (*CreateInstance)(const tmStdParms*, tmInstance*);
    tmResult (*DisposeInstance)(const tmStdParms*, tmInstance*);
    tmResult (*QueryAudioMode)(const tmStdParms*, const tmInstance*, int32_t, tmAudioMode*);
    tmResult (*QueryVideoMode)(const tmStdParms*, const tmInstance*, int32_t, tmVideoMode*);
    tmResult (*ActivateDeactivate)(const tmStdParms*, const tmInstance*, PrActivationEvent, int32_t, int32_t);
    tmResult (*StartPlaybackClock)(const tmStdParms*, const tmInstance*, const tmPlaybackClock*);
    tmResult (*StopPlaybackClock)(const tmStdParms*, const tmInstance*);
    tmResult (*PushVideo)(const tmStdParms*, const tmInstance*, const tmPushVideo*);
};

// The plug-in's one export: fills `table` when `load_flag` is nonzero.
using xTransmitEntryFunc = tmResult (*)(int32_t interface_version, int32_t load_flag, void* host_data,
                                        tmCallbackTable* table);
inline constexpr const char* xTransmitEntryName = "xTransmitEntry";

static_assert(sizeof(prRect) == 8);
static_assert(offsetof(prRect, top) == 0 && offsetof(prRect, left) == 2);
static_assert(offsetof(prRect, bottom) == 4 && offsetof(prRect, right) == 6);

static_assert(offsetof(tmStdParms, privatePluginData) == 20);
static_assert(offsetof(tmStdParms, piSuites) == 28);
static_assert(offsetof(tmHostSuites, utilFuncs) == 28);
static_assert(offsetof(tmUtilityFunctions, getBasicSuite) == 56);

static_assert(offsetof(tmPluginInfo, capability_41) == 41);
static_assert(offsetof(tmPluginInfo, capability_45) == 45);
static_assert(offsetof(tmPluginInfo, capability_49) == 49);
static_assert(offsetof(tmPluginInfo, capability_53) == 53);
static_assert(offsetof(tmPluginInfo, capability_57) == 57);
static_assert(offsetof(tmPluginInfo, outDisplayName) == 61);
static_assert(offsetof(tmPluginInfo, capability_577) == 577);
static_assert(sizeof(tmPluginInfo) == 624);

static_assert(offsetof(tmInstance, inInstanceID) == 0);
static_assert(offsetof(tmInstance, inTimelineID) == 4);
static_assert(offsetof(tmInstance, inPlayID) == 8);
static_assert(offsetof(tmInstance, inHasAudio) == 12);
static_assert(offsetof(tmInstance, inNumChannels) == 16);
static_assert(offsetof(tmInstance, inAudioSampleType) == 84);
static_assert(offsetof(tmInstance, inAudioSampleRate) == 88);
static_assert(offsetof(tmInstance, inVideoWidth) == 96);
static_assert(offsetof(tmInstance, inVideoHeight) == 100);
static_assert(offsetof(tmInstance, inVideoFrameRate) == 112);
static_assert(offsetof(tmInstance, ioPrivateInstanceData) == 124);
static_assert(sizeof(tmInstance) == 132);

static_assert(offsetof(tmAudioMode, outAudioSampleRate) == 0);
static_assert(offsetof(tmAudioMode, outSampleRate) == 4);
static_assert(offsetof(tmAudioMode, outChannelCount) == 8);
static_assert(offsetof(tmAudioMode, outSampleTypeA) == 12);
static_assert(offsetof(tmAudioMode, outSampleTypeB) == 16);
static_assert(offsetof(tmAudioMode, outAudioFrameDuration) == 76);

static_assert(offsetof(tmVideoMode, outWidth) == 0);
static_assert(offsetof(tmVideoMode, outHeight) == 4);
static_assert(offsetof(tmVideoMode, outPixelAspect) == 8);
static_assert(offsetof(tmVideoMode, outFieldType) == 16);
static_assert(offsetof(tmVideoMode, outPixelFormat) == 20);
static_assert(offsetof(tmVideoMode, outFrameDuration) == 40);

static_assert(offsetof(tmPlaybackClock, inClockCallback) == 0);
static_assert(offsetof(tmPlaybackClock, inCallbackContext) == 8);
static_assert(offsetof(tmPlaybackClock, inStartTime) == 16);
static_assert(offsetof(tmPlaybackClock, inPlayMode) == 24);

static_assert(sizeof(tmLabeledFrame) == 16 && offsetof(tmLabeledFrame, inFrame) == 0);
static_assert(offsetof(tmPushVideo, inTime) == 0);
static_assert(offsetof(tmPushVideo, inFrames) == 16);
static_assert(offsetof(tmPushVideo, inFrameCount) == 24);

static_assert(sizeof(tmCallbackTable) == 12 * sizeof(void*));
