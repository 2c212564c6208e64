// tintara-tool: exercises the libraries without a host; "tintara-tool help" lists the subcommands.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command.h"

static int print_help() {
    auto commands = tool::all_commands();
    std::sort(commands.begin(), commands.end(),
              [](const tool::command& a, const tool::command& b) { return std::strcmp(a.name, b.name) < 0; });
    std::printf("usage: tintara-tool <command> [arguments]\n\ncommands:\n");
    for (const auto& cmd : commands) std::printf("  %s\n", cmd.usage);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0)
        return print_help();
    for (const auto& cmd : tool::all_commands()) {
        if (std::strcmp(cmd.name, argv[1]) == 0) return cmd.run(tool::arguments(argv + 2, argv + argc));
    }
    return tool::usage_error(std::string("unknown command \"") + argv[1] + "\" (see tintara-tool help)");
}
