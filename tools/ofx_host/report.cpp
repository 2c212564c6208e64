// Test OFX host: formatting of descriptors, parameter values, set records and messages.
#include "tools/ofx_host/report.h"

#include <utility>

#include "platform/ofx/api/ofx_gpu_render.h"

namespace ofx_host {

namespace {

void append_plugin_properties(std::string& out, const property_set& props) {
    for (const std::string& name : props.plugin_set_names())
        out += "  " + name + ": " + props.format(name) + "\n";
}

}  // namespace

std::string describe_report(host& h, const std::string& context) {
    std::string out = "effect\n";
    if (effect* desc = h.descriptor()) append_plugin_properties(out, desc->props());
    effect* ctx = h.context_descriptor(context);
    if (!ctx) return out;
    for (clip* c : ctx->clips()) {
        out += "clip " + c->name() + "\n";
        append_plugin_properties(out, c->props());
    }
    for (param* p : ctx->params().params()) {
        out += "param " + p->name() + " (" + p->type() + ")\n";
        append_plugin_properties(out, p->props());
    }
    return out;
}

std::string params_report(host& h, effect& instance) {
    std::string out = "values\n";
    for (param* p : instance.params().params())
        if (p->value_count() > 0) out += "  " + p->name() + ": " + p->value_text() + "\n";
    out += "sets\n";
    for (const param_change& change : instance.params().history())
        out += "  " + change.source + " " + change.name + ": " + change.value + "\n";
    out += "messages\n";
    for (const message_entry& m : h.messages()) {
        out += "  " + m.kind;
        if (!m.type.empty()) out += " " + m.type;
        if (!m.id.empty()) out += " [" + m.id + "]";
        out += ": " + m.text + "\n";
    }
    return out;
}

std::string status_text(OfxStatus status) {
    static const std::pair<OfxStatus, const char*> k_names[] = {
        {kOfxStatOK, "kOfxStatOK"},
        {kOfxStatFailed, "kOfxStatFailed"},
        {kOfxStatErrFatal, "kOfxStatErrFatal"},
        {kOfxStatErrUnknown, "kOfxStatErrUnknown"},
        {kOfxStatErrMissingHostFeature, "kOfxStatErrMissingHostFeature"},
        {kOfxStatErrUnsupported, "kOfxStatErrUnsupported"},
        {kOfxStatErrExists, "kOfxStatErrExists"},
        {kOfxStatErrFormat, "kOfxStatErrFormat"},
        {kOfxStatErrMemory, "kOfxStatErrMemory"},
        {kOfxStatErrBadHandle, "kOfxStatErrBadHandle"},
        {kOfxStatErrBadIndex, "kOfxStatErrBadIndex"},
        {kOfxStatErrValue, "kOfxStatErrValue"},
        {kOfxStatReplyYes, "kOfxStatReplyYes"},
        {kOfxStatReplyNo, "kOfxStatReplyNo"},
        {kOfxStatReplyDefault, "kOfxStatReplyDefault"},
        {kOfxStatErrImageFormat, "kOfxStatErrImageFormat"},
        {kOfxStatGPUOutOfMemory, "kOfxStatGPUOutOfMemory"},
        {kOfxStatGPURenderFailed, "kOfxStatGPURenderFailed"},
    };
    for (const auto& [value, name] : k_names)
        if (value == status) return std::string(name) + " (" + std::to_string(status) + ")";
    return "status " + std::to_string(status);
}

}  // namespace ofx_host
