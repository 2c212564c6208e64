// Option and pixel-format parsing shared by tintara-tool subcommands.
#include "options.h"

#include <cstring>
#include <set>

namespace tool {

// Turns command-line words into typed values and lists the accepted names for help texts.
// parse_pixel_format tries the name and then a number, the two spellings that pixel_format_list
// shows. parse_options matches words against the declared options and writes through their untyped
// targets, so an option's type must agree with what its target points to. It stops at the first
// bad word, and targets filled before that keep their new values.
std::optional<kwel::network::pixel_format> parse_pixel_format(const std::string& text) {
    namespace kn = kwel::network;
    kn::pixel_format format{};
    if (kn::pixel_format_from_str(text.c_str(), format)) return format;
    const auto number = parse_integer(text);
    if (number && kn::pixel_format_is_valid(static_cast<kn::pixel_format>(*number)))
        return static_cast<kn::pixel_format>(*number);
    return std::nullopt;
}

std::string pixel_format_list() {
    namespace kn = kwel::network;
    std::string list;
    // Counts up to the first number the library refuses, so formats after a gap in the numbering
    // would not be listed.
    for (int n = 1; kn::pixel_format_is_valid(static_cast<kn::pixel_format>(n)); ++n)
        list += (list.empty() ? "" : ", ") +
                std::string(kn::pixel_format_to_str(static_cast<kn::pixel_format>(n))) + " (" +
                std::to_string(n) + ")";
    return list;
}

std::string fps_list() {
    namespace kn = kwel::network;
    std::string list;
    for (int n = 0; kn::fps_is_valid(static_cast<kn::fps>(n)); ++n)
        list += (list.empty() ? "" : ", ") + std::string(kn::fps_to_str(static_cast<kn::fps>(n)));
    return list;
}

std::optional<int> parse_options(const arguments& args, std::initializer_list<option> options) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        const option* match = nullptr;
        for (const auto& candidate : options)
            if (name == candidate.name) match = &candidate;
        if (match == nullptr) return usage_error("unknown option " + name);
        seen.insert(name);
        if (match->type == option::kind::flag) {
            *static_cast<bool*>(match->target) = true;
            continue;
        }
        if (i + 1 >= args.size()) return usage_error("missing value for " + name);
        // The next word is the value whatever it looks like, even when it starts with dashes.
        const std::string& value = args[++i];
        if (match->type == option::kind::text) {
            *static_cast<std::string*>(match->target) = value;
            continue;
        }
        const auto number = parse_integer(value);
        if (!number || *number < match->min || *number > match->max)
            return bad_value(
                name, "a number from " + std::to_string(match->min) + " to " + std::to_string(match->max),
                value);
        *static_cast<long long*>(match->target) = *number;
    }
    // Presence counts, not the value: a required text given as an empty string passes.
    for (const auto& candidate : options)
        if (candidate.required && !seen.count(candidate.name))
            return usage_error(std::string("missing ") + candidate.name);
    return std::nullopt;
}

}  // namespace tool
