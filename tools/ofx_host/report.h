// Test OFX host: the text reports of the command line, one "name: value" line per item so runs compare as
// text.
#pragma once

#include <string>

#include "tools/ofx_host/host.h"

namespace ofx_host {

// The plug-in's descriptor properties, then the context's clips and parameters in definition order, each
// with every property the plug-in set.
std::string describe_report(host& h, const std::string& context);

// The instance's parameter values in definition order, every recorded set, and the host's message log.
std::string params_report(host& h, effect& instance);

// "kOfxStatErrValue (11)": a status by its name and number, for messages.
std::string status_text(OfxStatus status);

}  // namespace ofx_host
