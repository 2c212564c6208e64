// Starting a plug-in in the test host, with failure lines that blame only the action that failed.
#include "tools/ofx_host/plugin_start.h"

#include <cctype>

#include "tools/ofx_host/report.h"

namespace ofx_host {

std::string start_plugin(host& h, const std::string& context, effect** instance) {
    // Runs one action; the failure line when `ok` refuses its status, with the errors posted during it.
    const auto step = [&h](const std::string& action, bool (*ok)(OfxStatus), auto&& run) {
        const size_t from = h.messages().size();
        const OfxStatus status = run();
        return ok(status) ? std::string() : action_failure(action, status, posted_errors(h, from));
    };
    const auto only_ok = [](OfxStatus s) { return s == kOfxStatOK; };
    std::string failure = step("loading the plug-in", accepted, [&] { return h.load(); });
    if (failure.empty()) failure = step("describing the plug-in", only_ok, [&] { return h.describe(); });
    if (failure.empty())
        failure = step("describing the plug-in in the " + context_word(context) + " context", only_ok,
                       [&] { return h.describe_in_context(context); });
    if (!failure.empty() || !instance) return failure;
    return step("creating an instance", only_ok, [&] {
        OfxStatus status = kOfxStatOK;
        *instance = h.create_instance(context, status);
        return *instance ? kOfxStatOK : status;
    });
}

std::string context_word(const std::string& context) {
    const std::string prefix = "OfxImageEffectContext";
    std::string word = context.rfind(prefix, 0) == 0 ? context.substr(prefix.size()) : context;
    if (!word.empty()) word[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
    return word;
}

}  // namespace ofx_host
