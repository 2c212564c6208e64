// The test host's way into a plug-in: load, describe, describe in a context, create an instance; a step the
// plug-in refuses gives one failure line with only the errors posted during that step.
#pragma once

#include <string>

#include "tools/ofx_host/host.h"

namespace ofx_host {

// Loads the plug-in, describes it and describes it in `context`, then, when `instance` is given, creates an
// instance there. The failure line of the first action the plug-in did not accept (see action_failure),
// carrying the errors it posted during that action and none from before; empty when all went well.
std::string start_plugin(host& h, const std::string& context, effect** instance);

// "filter" for kOfxImageEffectContextFilter, as the command line names a context.
std::string context_word(const std::string& context);

}  // namespace ofx_host
