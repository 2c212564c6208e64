// Test OFX host: formatting of descriptors, parameter values, set records, messages and failed actions.
#include "tools/ofx_host/report.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "platform/ofx/api/ofx_message.h"

namespace ofx_host {

namespace {

// Turns host state into plain text: what the plug-in described, what its parameters hold, and why
// an action failed. The two reports walk clips, parameters and logs in the order the host gives
// them and indent details by two spaces under a heading. For a failed action, posted_errors
// gathers the plug-in's own words from a log position taken before the action, and action_failure
// joins them to the name of the status.
void append_plugin_properties(std::string& out, const property_set& props) {
    for (const std::string& name : props.plugin_set_names())
        out += "  " + name + ": " + props.format(name) + "\n";
}

}  // namespace

std::string describe_report(host& h, const std::string& context) {
    std::string out = "effect\n";
    if (effect* desc = h.descriptor()) append_plugin_properties(out, desc->props());
    effect* ctx = h.context_descriptor(context);
    // Without a descriptor for this context the report ends after the effect's own properties;
    // that is not treated as an error.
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
    // Parameters that hold no value are left out here, though describe_report lists them.
    for (param* p : instance.params().params())
        if (p->value_count() > 0) out += "  " + p->name() + ": " + p->value_text() + "\n";
    out += "sets\n";
    for (const param_change& change : instance.params().history())
        out += "  " + change.source + " " + change.name + ": " + change.value + "\n";
    out += "messages\n";
    for (const message_entry& m : h.messages()) {
        // Type and id appear only when present, so an entry reads "  kind type [id]: text" in full
        // and "  kind: text" at its shortest.
        out += "  " + m.kind;
        if (!m.type.empty()) out += " " + m.type;
        if (!m.id.empty()) out += " [" + m.id + "]";
        out += ": " + m.text + "\n";
    }
    return out;
}

// The yes and no replies are not accepted, so an action that answers with them needs its own
// check.
bool accepted(OfxStatus status) {
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

std::string posted_errors(const host& h, size_t from) {
    const std::vector<message_entry> log = h.messages();
    std::string out;
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].type != kOfxMessageError && log[i].type != kOfxMessageFatal) continue;
        // The separator goes in front of each text once something has been collected, so "a" and
        // "b" become "a; b" with nothing trailing.
        out += (out.empty() ? "" : "; ") + log[i].text;
    }
    return out;
}

std::string action_failure(const std::string& action, OfxStatus status, const std::string& posted) {
    struct known {
        OfxStatus value;
        const char* name;
        const char* meaning;  // empty where the name says it all
    };
    // Searched from the top by value. A meaning must be "" and never null, because its first
    // character is read to decide whether to print the brackets.
    static const known k_statuses[] = {
        {kOfxStatOK, "kOfxStatOK", ""},
        {kOfxStatFailed, "kOfxStatFailed", ""},
        {kOfxStatErrFatal, "kOfxStatErrFatal", "a fatal error"},
        {kOfxStatErrUnknown, "kOfxStatErrUnknown", "something it was given is unknown to it"},
        {kOfxStatErrMissingHostFeature, "kOfxStatErrMissingHostFeature", "the host lacks a feature it needs"},
        {kOfxStatErrUnsupported, "kOfxStatErrUnsupported", "what was asked is not supported"},
        {kOfxStatErrExists, "kOfxStatErrExists", "something already exists"},
        {kOfxStatErrFormat, "kOfxStatErrFormat", "a wrong format"},
        {kOfxStatErrMemory, "kOfxStatErrMemory", "out of memory"},
        {kOfxStatErrBadHandle, "kOfxStatErrBadHandle", "a handle it does not know"},
        {kOfxStatErrBadIndex, "kOfxStatErrBadIndex", "an index out of range"},
        {kOfxStatErrValue, "kOfxStatErrValue", "a value it does not take"},
        {kOfxStatReplyYes, "kOfxStatReplyYes", ""},
        {kOfxStatReplyNo, "kOfxStatReplyNo", ""},
        {kOfxStatReplyDefault, "kOfxStatReplyDefault", ""},
        {kOfxStatErrImageFormat, "kOfxStatErrImageFormat", "images of a format it does not take"},
        {kOfxStatGPUOutOfMemory, "kOfxStatGPUOutOfMemory", "out of GPU memory"},
        {kOfxStatGPURenderFailed, "kOfxStatGPURenderFailed", "the GPU render failed"},
    };
    std::string line = action + " failed with ";
    const auto found = std::find_if(std::begin(k_statuses), std::end(k_statuses),
                                    [&](const known& k) { return k.value == status; });
    // A status outside the table is shown as its number, so a plug-in's private code still reaches
    // the reader.
    if (found == std::end(k_statuses)) {
        line += "status " + std::to_string(status);
    } else {
        line += found->name;
        // With a meaning and a posted text the line becomes, for example, "rendering frame 0
        // failed with kOfxStatErrMemory (out of memory): no buffer".
        if (*found->meaning) line += std::string(" (") + found->meaning + ")";
    }
    if (!posted.empty()) line += ": " + posted;
    return line;
}

}  // namespace ofx_host
