/* OpenFX multi-thread suite: SMP work spread over host threads, and host mutexes. */
#ifndef TINTARA_PLATFORM_OFX_MULTI_THREAD_H
#define TINTARA_PLATFORM_OFX_MULTI_THREAD_H

#include "platform/ofx/api/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lets a plug-in run one function on several host threads and guard shared data with host mutexes. */
#define kOfxMultiThreadSuite "OfxMultiThreadSuite"

typedef struct OfxMutex* OfxMutexHandle;

typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax, void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
    /* Calls func with indices from 0 to threadMax - 1 and returns once they have all finished, so
       customArg may live on the caller's stack. */
    OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
    OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
    OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
    /* Returns a truth value, not an OfxStatus. */
    int (*multiThreadIsSpawnedThread)(void);
    OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
    OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
    OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;
TINTARA_OFX_LAYOUT(sizeof(OfxMultiThreadSuiteV1) == 9 * sizeof(void*));
/* Pins the start of the mutex functions after the four thread slots. */
TINTARA_OFX_LAYOUT(offsetof(OfxMultiThreadSuiteV1, mutexCreate) == 4 * sizeof(void*));

#ifdef __cplusplus
}
#endif

#endif
