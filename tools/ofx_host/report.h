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

// The plug-in did what an action asked: OK, or "do the default" where the host then does it.
bool accepted(OfxStatus status);

// The errors (and fatal errors) the plug-in posted from entry `from` of the host's message log on, joined
// by "; "; empty when there are none.
std::string posted_errors(const host& h, size_t from);

// The one line for an action the plug-in did not accept: the action in plain words, the status by its name
// (once) with what it means, and what the plug-in posted, e.g. "rendering frame 0 failed with
// kOfxStatFailed: wrong depth or components".
std::string action_failure(const std::string& action, OfxStatus status, const std::string& posted = "");

}  // namespace ofx_host
