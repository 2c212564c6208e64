/* OpenFX message suites: transient messages (V1) and persistent per-effect messages (V2). */
#ifndef TINTARA_PLATFORM_OFX_MESSAGE_H
#define TINTARA_PLATFORM_OFX_MESSAGE_H

#include "platform/ofx/api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMessageSuite "OfxMessageSuite"

#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
#define kOfxMessageQuestion "OfxMessageQuestion"

typedef struct OfxMessageSuiteV1 {
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format,
                         ...);
} OfxMessageSuiteV1;

/* Starts with the V1 layout, so a host may hand the same table for both versions. */
typedef struct OfxMessageSuiteV2 {
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format,
                         ...);
    OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId,
                                      const char* format, ...);
    OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;
TINTARA_OFX_LAYOUT(sizeof(OfxMessageSuiteV2) == 3 * sizeof(void*));
TINTARA_OFX_LAYOUT(offsetof(OfxMessageSuiteV2, message) == offsetof(OfxMessageSuiteV1, message));

#ifdef __cplusplus
}
#endif

#endif
