// Help and usage errors of the command-line programs, so that every tool answers -h, --help, help [COMMAND]
// and a bad option the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kwel::core::command_line {

using arguments = std::vector<std::string>;

struct command {
    std::string name;      // first word of the command line, e.g. "render"
    std::string synopsis;  // the command line without the program's name, e.g. "render --in FILE"
    std::string details;   // what it does and every option with its allowed values; may be empty
};

// True when the arguments hold -h or --help.
bool wants_help(const arguments& args);

// "usage: PROGRAM SYNOPSIS", a blank line and the details, on standard output. Returns 0.
int print_command_help(const std::string& program, const command& cmd);

// The program's summary, one synopsis line per command and how to ask for a command's help, on standard
// output. Returns 0.
int print_program_help(const std::string& program, const std::string& summary,
                       const std::vector<command>& commands);

// "PROGRAM: MESSAGE" on standard error. Returns 2, the exit status of a usage error.
int usage_error(const std::string& program, const std::string& message);

// "PROGRAM: MESSAGE" on standard error. Returns 1, the exit status of a runtime error.
int runtime_error(const std::string& program, const std::string& message);

// The message of a refused option value: `--size: expected WxH with positive integers, got "0x0"`.
std::string bad_value(const std::string& option, const std::string& expected, const std::string& got);

// Answers the help forms of a command line: "-h", "--help", "help", "help COMMAND", "COMMAND ... -h", and
// a missing or unknown command (usage error). Empty when args[0] names a command that is to run.
std::optional<int> answer_help(const std::string& program, const std::string& summary,
                               const std::vector<command>& commands, const arguments& args);

}  // namespace kwel::core::command_line
