// Help and usage errors shared by the command-line programs.
#include "kwel/core/command_line.h"

#include <algorithm>
#include <cstdio>

namespace kwel::core::command_line {

namespace {

// The result points into `commands`, so it holds only while that vector is alive and unchanged. Of
// two commands with one name the first wins.
const command* find(const std::vector<command>& commands, const std::string& name) {
    const auto it =
        std::find_if(commands.begin(), commands.end(), [&](const command& c) { return c.name == name; });
    return it == commands.end() ? nullptr : &*it;
}

}  // namespace

// Compares whole arguments at any position, so "--help=x" does not count, while a "-h" standing
// where an option's value belongs does.
bool wants_help(const arguments& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "-h" || a == "--help"; });
}

int print_command_help(const std::string& program, const command& cmd) {
    std::printf("usage: %s %s\n", program.c_str(), cmd.synopsis.c_str());
    // Empty details drop the blank line as well, and the check keeps back() below off an empty
    // string.
    if (!cmd.details.empty()) {
        std::printf("\n%s", cmd.details.c_str());
        if (cmd.details.back() != '\n') std::printf("\n");
    }
    std::fflush(stdout);
    return 0;
}

int print_program_help(const std::string& program, const std::string& summary,
                       const std::vector<command>& commands) {
    std::printf("usage: %s COMMAND [OPTIONS]\n%s\n\ncommands:\n", program.c_str(), summary.c_str());
    for (const auto& cmd : commands) std::printf("  %s\n", cmd.synopsis.c_str());
    std::printf(
        "\n\"%s help COMMAND\" or \"%s COMMAND --help\" lists a command's options and their values.\n",
        program.c_str(), program.c_str());
    // Standard output is buffered when redirected; flushing puts the help out before anything the
    // caller does next.
    std::fflush(stdout);
    return 0;
}

// Returning the status lets a caller report and leave in one statement, as answer_help does.
int usage_error(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return 2;
}

int runtime_error(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return 1;
}

std::string bad_value(const std::string& option, const std::string& expected, const std::string& got) {
    return option + ": expected " + expected + ", got \"" + got + "\"";
}

// A value is the exit status the program should end with; an empty optional means the command is
// still to be run. Nothing beyond the command's name and the help options is checked here, so bad
// options remain the command's own business.
std::optional<int> answer_help(const std::string& program, const std::string& summary,
                               const std::vector<command>& commands, const arguments& args) {
    if (args.empty())
        return usage_error(program, "missing command (\"" + program + " --help\" lists the commands)");
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") return print_program_help(program, summary, commands);
    // Tested before the command list, so a command named "help" in that list could not be reached.
    if (first == "help") {
        if (args.size() == 1) return print_program_help(program, summary, commands);
        // "help render extra" is refused with "extra" in the message rather than ignored.
        if (args.size() > 2) return usage_error(program, "help takes one COMMAND, got \"" + args[2] + "\"");
        if (const command* cmd = find(commands, args[1])) return print_command_help(program, *cmd);
        return usage_error(
            program, "unknown command \"" + args[1] + "\" (\"" + program + " --help\" lists the commands)");
    }
    const command* cmd = find(commands, first);
    // An unknown name is refused before its options are searched, so "bogus --help" ends with
    // status 2, not with help.
    if (!cmd)
        return usage_error(
            program, "unknown command \"" + first + "\" (\"" + program + " --help\" lists the commands)");
    // The command's name is left out of the search. Help wins over the other options: "render
    // --bad --help" prints the help and returns 0.
    if (wants_help(arguments(args.begin() + 1, args.end()))) return print_command_help(program, *cmd);
    return std::nullopt;
}

}  // namespace kwel::core::command_line
