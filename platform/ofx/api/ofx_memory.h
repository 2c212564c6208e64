/* OpenFX memory suite: general-purpose host allocations. */
#ifndef TINTARA_PLATFORM_OFX_MEMORY_H
#define TINTARA_PLATFORM_OFX_MEMORY_H

#include "platform/ofx/api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lets a plug-in take plain memory from the host; what memoryAlloc writes to allocatedData goes
   back through memoryFree, not through free or delete. */
#define kOfxMemorySuite "OfxMemorySuite"

typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
    OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;
TINTARA_OFX_LAYOUT(sizeof(OfxMemorySuiteV1) == 2 * sizeof(void*));

#ifdef __cplusplus
}
#endif

#endif
