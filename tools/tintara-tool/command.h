// Registry and argument helpers shared by the tintara-tool subcommands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tool {

using arguments = std::vector<std::string>;

struct command {
    const char* name;   // first word on the command line, e.g. "config"
    const char* usage;  // the command line without "tintara-tool", shown by "tintara-tool help"
    int (*run)(const arguments& args);  // args after the command's name; returns the exit status
    std::string (*details)();           // what it does and each option with its allowed values
};

bool register_command(const command& cmd);
const std::vector<command>& all_commands();

// Prints "tintara-tool: <message>" on standard error and returns 2, the exit status for a bad argument.
int usage_error(const std::string& message);
// Prints "tintara-tool: <message>" on standard error and returns 1, the exit status for a failed run.
int runtime_error(const std::string& message);
// A usage error naming the option, what it takes and the refused value.
int bad_value(const std::string& option, const std::string& expected, const std::string& got);

// Strict whole-text conversions for option values; empty when the text is not a number of that type.
std::optional<long long> parse_integer(const std::string& text);
std::optional<double> parse_number(const std::string& text);

}  // namespace tool

// Registers a subcommand from its own file at start-up; `details` returns its help text.
#define TINTARA_TOOL_COMMAND(id, name, usage, fn, details) \
    static const bool tool_command_registered_##id = ::tool::register_command({name, usage, fn, details})
