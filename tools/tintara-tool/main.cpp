// tintara-tool: exercises the libraries without a host; "tintara-tool help" lists the subcommands.
#include <algorithm>
#include <exception>
#include <new>

#include "command.h"
#include "kwel/core/command_line.h"

namespace {

// What an exception that no command expected says, on one line.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    namespace cl = kwel::core::command_line;
    auto registered = tool::all_commands();
    std::sort(registered.begin(), registered.end(),
              [](const tool::command& a, const tool::command& b) { return std::string(a.name) < b.name; });
    std::vector<cl::command> commands;
    for (const auto& cmd : registered) commands.push_back({cmd.name, cmd.usage, cmd.details()});
    const tool::arguments args(argv + 1, argv + argc);
    if (const auto status =
            cl::answer_help("tintara-tool", "Drives Tintara's libraries without a host.", commands, args))
        return *status;
    const auto cmd = std::find_if(registered.begin(), registered.end(),
                                  [&](const tool::command& c) { return args[0] == c.name; });
    // A command reports the failures it expects itself; anything else still ends the run with one line.
    const std::string name = cmd->name;
    try {
        return cmd->run(tool::arguments(args.begin() + 1, args.end()));
    } catch (const std::bad_alloc&) {
        return tool::runtime_error(name + ": not enough memory");
    } catch (const std::exception& e) {
        return tool::runtime_error(name + ": unexpected error: " + one_line(e.what()));
    } catch (...) {
        return tool::runtime_error(name + ": unexpected error");
    }
}
