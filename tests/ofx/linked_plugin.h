// Opens the plug-in linked into the test program in the test host, as a host opens the bundle.
#pragma once

#include <string>

#include "platform/ofx/api/ofx_core.h"
#include "tools/ofx_host/host.h"

// Attaches `host` to this program's plug-in and runs Load, Describe and the filter context's
// DescribeInContext; empty when all succeeded, else what failed.
inline std::string open_linked_plugin(ofx_host::host& host) {
    std::string error;
    if (!host.attach(&OfxGetNumberOfPlugins, &OfxGetPlugin, nullptr, "Tintara4.ofx.bundle", error))
        return "attach: " + error;
    if (host.load() != kOfxStatOK) return "load failed";
    if (host.describe() != kOfxStatOK) return "describe failed";
    if (host.describe_in_context(kOfxImageEffectContextFilter) != kOfxStatOK)
        return "describe in the filter context failed";
    return {};
}
