// Test OFX host: the multi-thread suite on real threads, with counted host mutexes.
#pragma once

#include "platform/ofx/api/ofx_multi_thread.h"

namespace ofx_host {

struct multi_thread {
    static const OfxMultiThreadSuiteV1 suite;
    // The processor count the suite reports; 0 restores the machine's count.
    static void set_cpu_count(unsigned int count);
};

}  // namespace ofx_host
