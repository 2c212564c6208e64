// tintara-tool: exercises the libraries without a host; "tintara-tool help" lists the subcommands.
#include <algorithm>

#include "command.h"
#include "kwel/core/command_line.h"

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
    return cmd->run(tool::arguments(args.begin() + 1, args.end()));
}
