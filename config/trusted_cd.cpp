// The privileged command's walk into the install folder: names taken one at a time, find checks of
// ownership and modes, root's links read and walked again.
#include "config/trusted_cd.h"

#include <fmt/format.h>

#include "config/privileged_runner.h"
#include "kwel/fs/trusted_folder.h"

namespace qel {
namespace {

// Ends the command unless `path` (a shell word), not followed if it is a link, is of `type` ("d", "l"),
// owned by root, and accepted by `rule`.
std::string check(const std::string& path, const char* type, const std::string& rule = {}) {
    return fmt::format(R"sh({{ [ -n "$(find {} -maxdepth 0 -type {} -user 0{})" ] || exit {}; }})sh", path,
                       type, rule.empty() ? rule : " " + rule, folder_refused_status);
}

// Writable by no group and no other user; a sticky folder may be passed through, not written in.
const std::string closed = R"sh(! -perm /022)sh";
const std::string passable = R"sh(\( -perm -1000 -o ! -perm /022 \))sh";

}  // namespace

std::string trusted_cd_step(const std::string& folder, missing_folder missing) {
    // `rest` holds the names still to walk; a link's target goes in front of them.
    const auto when_missing =
        missing == missing_folder::create ? R"sh(mkdir -- "./$name" || exit 1)sh" : std::string("exit 0");
    return fmt::format(
        R"sh(cd / && {pass_here} && rest={folder} && links=0 && while [ -n "$rest" ]; do )sh"
        R"sh(name=${{rest%%/*}}; case $rest in */*) rest=${{rest#*/}} ;; *) rest= ;; esac; )sh"
        R"sh(case $name in ''|.) ;; )sh"
        R"sh(..) {{ cd -P .. || exit 1; }} && {pass_here} ;; )sh"
        R"sh(*) if [ -h "./$name" ]; then {root_link} && links=$((links + 1)) && )sh"
        R"sh({{ [ "$links" -le {max_links} ] || exit 1; }} && )sh"
        R"sh({{ target=$(readlink -- "./$name" && echo x) || exit 1; }} && target=${{target%?x}} && )sh"
        R"sh(case $target in /*) {{ cd / || exit 1; }} && {pass_here} ;; esac && rest=$target/$rest; )sh"
        R"sh(else {{ [ -e "./$name" ] || {when_missing}; }} && {pass_name} && )sh"
        R"sh({{ cd -P -- "./$name" || exit 1; }}; fi ;; esac; done && {write_here})sh",
        fmt::arg("folder", shell_quote(folder)), fmt::arg("max_links", kwel::fs::k_max_trusted_links),
        fmt::arg("when_missing", when_missing), fmt::arg("pass_here", check(".", "d", passable)),
        fmt::arg("pass_name", check(R"sh("./$name")sh", "d", passable)),
        fmt::arg("root_link", check(R"sh("./$name")sh", "l")),
        fmt::arg("write_here", check(".", "d", closed)));
}

}  // namespace qel
