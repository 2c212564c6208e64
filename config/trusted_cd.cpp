// The privileged command's walk into the install folder with find checks of ownership and modes.
#include "config/trusted_cd.h"

#include <fmt/format.h>

#include "config/privileged_runner.h"
#include "kwel/fs/trusted_folder.h"

namespace qel {
namespace {

// Ends the command unless `path`, not followed if it is a link, is a folder of root's that `rule` accepts.
std::string check(const std::string& path, const std::string& rule) {
    return fmt::format(R"sh({{ [ -n "$(find {} -maxdepth 0 -type d -user 0 {})" ] || exit {}; }})sh", path,
                       rule, folder_refused_status);
}

// The mode rule of a folder: a sticky one may be passed through, the last one may not.
std::string mode_rule(bool last) {
    const std::string closed = R"sh(! -perm -o+w \( -group 0 -o ! -perm -g+w \))sh";
    return last ? closed : R"sh(\( -perm -1000 -o )sh" + closed + R"sh( \))sh";
}

}  // namespace

std::string trusted_cd_step(const std::string& folder, missing_folder missing) {
    const auto names = kwel::fs::path_names(folder);
    std::string command = "cd / && " + check(".", mode_rule(names.empty()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Checked before it is entered: in a folder checked already, no one else may replace the name.
        const auto name = shell_quote("./" + names[i]);
        const auto when_missing =
            missing == missing_folder::create ? "mkdir -- " + name : std::string("exit 0");
        command += " && { [ -e " + name + " ] || [ -h " + name + " ] || " + when_missing + "; }";
        command += " && " + check(name, mode_rule(i + 1 == names.size())) + " && cd -P -- " + name;
    }
    return command;
}

}  // namespace qel
