// The six host suite pointers the transmit plug-in holds; the plug-in object keeps them, each instance a
// copy.
#pragma once

#include "platform/transmit/transmit_suites.h"

struct SDKSuites {
    tmBasicSuite* basic = nullptr;  // acquires and releases the others
    const PlaymodAudioSuite* playmod_audio = nullptr;
    const PPixSuite* ppix = nullptr;
    const SequenceInfoSuite* sequence_info = nullptr;
    const ThreadedWorkSuite* threaded_work = nullptr;
    const TimeSuite* time = nullptr;
};
