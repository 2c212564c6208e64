// Subcommand registry and the small argument helpers of tintara-tool.
#include "command.h"

#include <cerrno>
#include <cstdlib>

#include "kwel/core/command_line.h"

namespace tool {

// Keeps the list of subcommands and converts option texts to numbers. Commands register from
// static initialisers in their own files, whose order across files is not fixed. The list is
// therefore a local static, built on first use.
static std::vector<command>& registry() {
    static std::vector<command> commands;
    return commands;
}

bool register_command(const command& cmd) {
    registry().push_back(cmd);
    // The constant result lets the registration macro call this as the initialiser of a static.
    return true;
}

const std::vector<command>& all_commands() {
    return registry();
}

int usage_error(const std::string& message) {
    return kwel::core::command_line::usage_error("tintara-tool", message);
}

int runtime_error(const std::string& message) {
    return kwel::core::command_line::runtime_error("tintara-tool", message);
}

int bad_value(const std::string& option, const std::string& expected, const std::string& got) {
    return usage_error(kwel::core::command_line::bad_value(option, expected, got));
}

std::optional<long long> parse_integer(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the base from the prefix: "0x10" gives 16 and "010" gives 8.
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // errno catches overflow such as "1e999"; the end pointer catches trailing text such as
    // "1.5x".
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tool
