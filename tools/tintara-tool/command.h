// Registry and argument helpers shared by the tintara-tool subcommands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tool {

using arguments = std::vector<std::string>;

struct command {
    const char* name;                   // first word on the command line, e.g. "config"
    const char* usage;                  // one line shown by "tintara-tool help"
    int (*run)(const arguments& args);  // args after the command's name; returns the exit status
};

bool register_command(const command& cmd);
const std::vector<command>& all_commands();

// Prints "tintara-tool: <message>" on standard error and returns the exit status for a bad argument.
int usage_error(const std::string& message);

// Strict whole-text conversions for option values; empty when the text is not a number of that type.
std::optional<long long> parse_integer(const std::string& text);
std::optional<double> parse_number(const std::string& text);

}  // namespace tool

// Registers a subcommand from its own file at start-up.
#define TINTARA_TOOL_COMMAND(id, name, usage, fn) \
    static const bool tool_command_registered_##id = ::tool::register_command({name, usage, fn})
