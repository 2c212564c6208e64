// The user's application-data folder and its counterparts inside sandbox containers.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "kwel/core/app_data.h"
#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/fs/fs.h"

namespace kwel::core::utils {

namespace {
// HOME, else the password database's home of this user; a literal "~" would make the product folder
// a folder named "~" in whatever the current directory is.
std::string home_folder() {
    // An empty HOME counts as unset.
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    // getpwuid returns static storage that a later call may overwrite, so the folder leaves here
    // as a string copy.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
    kwel::core::log()->error("get_app_data_dir: no HOME and no home folder in the password database");
    return {};
}

// Builds the path by swapping the last folder name of the user's own one:
// "/home/u/Library/Application Support" becomes
// "/home/u/Library/Containers/NAME/Data/Library/Application Support/" plus the subfolder. Without
// a home folder there is no text to replace and the result stays empty.
std::string container_app_data(const char* container, const std::string& subfolder) {
    const auto replacement = kwel::fs::combine(
        std::string("Containers/") + container + "/Data/Library/Application Support/", subfolder);
    return string_utils::replace_all_copy(get_app_data_dir(false), "Application Support", replacement);
}
}  // namespace

std::string get_app_data_dir(bool system) {
    if (system) return "/Library/Application Support";
    const std::string home = home_folder();
    // An empty home is passed on as an empty result; joining it would give a path that no longer
    // belongs to any user's home.
    return home.empty() ? std::string() : kwel::fs::combine(home, "Library", "Application Support");
}

// Judges by the text of HOME alone, without the password database: a sandboxed macOS process has
// its HOME inside Library/Containers. An unset HOME gives false.
bool are_we_sandboxed() {
    const char* home = std::getenv("HOME");
    return home && std::string_view(home).find("Library/Containers/") != std::string_view::npos;
}

// This and the next four functions differ only in the container name, which must match the folder
// under Library/Containers exactly. None of them checks that the container exists.
std::string get_app_data_sandbox_full(const std::string& subfolder) {
    return container_app_data("com.blackmagic-design.DaVinciResolveAppStore", subfolder);
}
std::string get_app_data_sandbox_free(const std::string& subfolder) {
    return container_app_data("com.blackmagic-design.DaVinciResolveLite", subfolder);
}
std::string get_app_data_sandbox_affi(const std::string& subfolder) {
    return container_app_data("com.seriflabs.affinityphoto", subfolder);
}
std::string get_app_data_sandbox_qel_fcpx(const std::string& subfolder) {
    return container_app_data("TintaraXPC", subfolder);
}
std::string get_app_data_sandbox_mrv_fcpx(const std::string& subfolder) {
    return container_app_data("Marivel4", subfolder);
}

}  // namespace kwel::core::utils
