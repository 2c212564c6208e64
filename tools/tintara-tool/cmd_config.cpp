// tintara-tool config: writes the default "config.ini" or shows the record the reader returns.
#include <cstdio>

#include "command.h"
#include "kwel/fs/fs.h"
#include "qel/common/config_utils.h"
#include "qel/common/file_utils.h"

namespace {

// Takes exactly one action word and either stores a default-constructed OfxConfig or prints the
// configuration that the reader returns, formatted as text. Both actions go through
// qel::ConfigUtils, so the tool itself holds no knowledge of the file's format. A missing, extra
// or unknown action is a usage error.
int run_config(const tool::arguments& args) {
    if (args.empty()) return tool::usage_error("config needs an action: save-default or show");
    if (args.size() > 1) return tool::usage_error("config takes one action, got \"" + args[1] + "\" too");
    if (args[0] == "save-default") {
        const auto path = qel::FileUtils::get_tintara_ofx_config_path();
        // The folder is created before the save because it may not exist yet. The path is printed
        // only if a regular file is there after the save; otherwise the command ends with status
        // 1.
        kwel::fs::create_directories(kwel::fs::parent_path(path));
        qel::ConfigUtils::save_tintara_ofx_config(qel::OfxConfig{});
        if (!kwel::fs::is_regular_file(path)) {
            std::fprintf(stderr, "tintara-tool: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
        return 0;
    }
    if (args[0] == "show") {
        std::fputs(qel::ConfigUtils::format_ofx_config(qel::ConfigUtils::read_tintara_ofx_config()).c_str(),
                   stdout);
        return 0;
    }
    return tool::usage_error("unknown config action \"" + args[0] + "\" (save-default or show)");
}

std::string details() {
    return "The plug-in's configuration file \"config.ini\" under HOME.\n"
           "  save-default   writes the default configuration and prints the file's path\n"
           "  show           prints the configuration as the plug-in reads it\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(config, "config", "config save-default | config show", run_config, details);
