// The privileged command's walk into the install folder with find checks of ownership and modes.
#include "config/trusted_cd.h"

#include <fmt/format.h>

#include "config/privileged_runner.h"
#include "kwel/fs/trusted_folder.h"

namespace qel {
namespace {

// Ends the command unless `test` (find expressions over the current folder) holds.
std::string check_here(const std::string& test) {
    return fmt::format(R"sh({{ [ -n "$(find . -maxdepth 0 -user 0 {})" ] || exit {}; }})sh", test,
                       folder_refused_status);
}

// The mode rule of a folder entered: a sticky one may be passed through, the last one may not.
std::string mode_rule(bool last) {
    const std::string closed = R"sh(! -perm -o+w \( -group 0 -o ! -perm -g+w \))sh";
    return last ? closed : R"sh(\( -perm -1000 -o )sh" + closed + R"sh( \))sh";
}

}  // namespace

std::string trusted_cd_step(const std::string& folder, missing_folder missing) {
    const auto names = kwel::fs::path_names(folder);
    std::string command = "cd / && " + check_here(mode_rule(names.empty()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto name = shell_quote("./" + names[i]);
        const auto when_missing =
            missing == missing_folder::create ? "mkdir -- " + name : std::string("exit 0");
        command += fmt::format(
            R"sh( && {{ [ -e {name} ] || [ -h {name} ] || {missing}; }})sh"
            R"sh( && {{ [ -n "$(find {name} -maxdepth 0 -type d -user 0)" ] || exit {refused}; }})sh"
            R"sh( && cd -P -- {name} && {check})sh",
            fmt::arg("name", name), fmt::arg("missing", when_missing),
            fmt::arg("refused", folder_refused_status),
            fmt::arg("check", check_here(mode_rule(i + 1 == names.size()))));
    }
    return command;
}

}  // namespace qel
