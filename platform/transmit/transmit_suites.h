// Stand-in for the editor's host suites the transmit plug-in uses: names, versions and operation positions.
// Each suite is a table of C function pointers; unused positions are kept as reserved slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/transmit/transmit_records.h"

using tmReservedOperation = void (*)();

// Reached through tmUtilityFunctions::getBasicSuite; acquires and releases every other suite.
struct tmBasicSuite {
    // The table comes back untyped through `suite`, so the caller must cast it to the struct that
    // belongs to this name and version; the compiler cannot catch a mismatch.
    tmResult (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    // Takes the name and version used to acquire the suite, not the table pointer.
    tmResult (*ReleaseSuite)(const char* name, int32_t version);
};

inline constexpr const char* kPlaymodAudioSuiteName = "Premiere Playmod Audio Suite";
inline constexpr int32_t kPlaymodAudioSuiteVersion = 4;
struct PlaymodAudioSuite {
    // Three slots put GetNextAudioBuffer at position 3, which is byte 24 with 8-byte pointers.
    tmReservedOperation reserved_0[3];
    // Fills `num_channels` output buffers (the instance's channel count) with the next samples of the play.
    tmResult (*GetNextAudioBuffer)(int32_t play_id, float** in_buffers, float** out_buffers,
                                   uint32_t sample_frames);
};

inline constexpr const char* kPPixSuiteName = "Premiere PPix Suite";
inline constexpr int32_t kPPixSuiteVersion = 1;
inline constexpr int32_t kPPixAccess_ReadOnly = 0;
// The frame handle is opaque, so an image is pieced together from several calls: GetPixels gives
// the address, GetBounds the edges (width is right minus left), GetRowBytes the step from row to
// row, and GetPixelFormat the layout of a pixel.
struct PPixSuite {
    tmResult (*Dispose)(PPixHand frame);
    tmResult (*GetPixels)(PPixHand frame, int32_t access, char** pixels);
    tmResult (*GetBounds)(PPixHand frame, prRect* bounds);
    tmResult (*GetRowBytes)(PPixHand frame, int32_t* row_bytes);
    tmResult (*GetPixelAspectRatio)(PPixHand frame, uint32_t* numerator, uint32_t* denominator);
    tmResult (*GetPixelFormat)(PPixHand frame, PrPixelFormat* format);
};

inline constexpr const char* kSequenceInfoSuiteName = "MediaCore Sequence Info Suite";
inline constexpr int32_t kSequenceInfoSuiteVersion = 9;
struct SequenceInfoSuite {
    tmResult (*GetFrameRect)(int32_t timeline_id, prRect* rect);
    // Holds position 1, so that GetFrameDuration stays at byte 16.
    tmReservedOperation reserved_1;
    // Ticks per frame. Dividing TimeSuite's ticks per second by this gives the frame rate: 1000
    // ticks per second and 40 per frame would be 25 frames per second.
    tmResult (*GetFrameDuration)(int32_t timeline_id, int64_t* ticks);
};

// Registered work runs on the host's worker threads: (context, instance identifier, unused).
using tmThreadedWorkCallback = void (*)(void* context, int32_t instance_id, int32_t reserved);
using tmThreadedWorkRegistration = struct ThreadedWorkOpaque*;  // null = none

inline constexpr const char* kThreadedWorkSuiteName = "Premiere Threaded Work Suite";
inline constexpr int32_t kThreadedWorkSuiteVersion = 3;
// Register first, since queueing and unregistering need the registration it yields. The context is
// fixed at registration while instance_id is chosen for each queued item, so the context must stay
// valid as long as queued work can still run.
struct ThreadedWorkSuite {
    tmResult (*RegisterForThreadedWork)(tmThreadedWorkCallback callback, void* context,
                                        tmThreadedWorkRegistration* registration);
    tmResult (*QueueThreadedWork)(tmThreadedWorkRegistration registration, int32_t instance_id);
    tmResult (*UnregisterForThreadedWork)(tmThreadedWorkRegistration registration);
};

inline constexpr const char* kTimeSuiteName = "Premiere Time Suite";
inline constexpr int32_t kTimeSuiteVersion = 1;
struct TimeSuite {
    tmResult (*GetTicksPerSecond)(int64_t* ticks_per_second);
};

// The literal offsets here and below assume 8-byte pointers, so a 32-bit build stops at these
// checks. Inserting or moving an operation trips them too.
static_assert(offsetof(tmBasicSuite, AcquireSuite) == 0 && offsetof(tmBasicSuite, ReleaseSuite) == 8);
static_assert(offsetof(PlaymodAudioSuite, GetNextAudioBuffer) == 3 * sizeof(void*));
static_assert(offsetof(PPixSuite, Dispose) == 0);
static_assert(offsetof(PPixSuite, GetPixels) == 8);
static_assert(offsetof(PPixSuite, GetBounds) == 16);
static_assert(offsetof(PPixSuite, GetRowBytes) == 24);
static_assert(offsetof(PPixSuite, GetPixelAspectRatio) == 32);
static_assert(offsetof(PPixSuite, GetPixelFormat) == 40);
static_assert(offsetof(SequenceInfoSuite, GetFrameRect) == 0);
static_assert(offsetof(SequenceInfoSuite, GetFrameDuration) == 16);
static_assert(offsetof(ThreadedWorkSuite, RegisterForThreadedWork) == 0);
static_assert(offsetof(ThreadedWorkSuite, QueueThreadedWork) == 8);
static_assert(offsetof(ThreadedWorkSuite, UnregisterForThreadedWork) == 16);
static_assert(offsetof(TimeSuite, GetTicksPerSecond) == 0);
