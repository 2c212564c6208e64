// The shell's one link to the runtime's start-up and release: the main window's controller starts it
// and its close sequence releases it.
#pragma once

#include "kwel/system/globals.h"

namespace kwel::app_runtime {

// Starts the logger (when a path is given and none runs yet), the clock, the worker pool, the back end,
// the resource and render systems and the texture pool. False (logged) when the back end has no device.
bool start(const system::system_desc& desc);
// Stops and frees all of it again; stops the logger only when start started it. Safe to call twice.
void release();
bool running();

}  // namespace kwel::app_runtime
