// The viewer link "/opt/Remote Tintara.app" to the viewer carried inside this application's bundle.
#include <boost/filesystem.hpp>

#include "config/install_folder.h"
#include "config/install_root.h"
#include "config/install_steps.h"
#include "config/plugin_installer.h"
#include "kwel/core/logger.h"

namespace bfs = boost::filesystem;

namespace qel {
namespace {

// Links viewer_link to a viewer bundle and reports whether the link is in place. The one-argument
// overload does the work: choose_viewer picks the source, whatever already stands at the link path
// is examined, and only then is a link attempted, first as the user and then with privileges.
// Expected failures are logged and returned as false.
constexpr const char* viewer_link = "/opt/Remote Tintara.app";
constexpr const char* viewer_fallback = "/opt/TintaraConfig.app/Contents/Resources/RemoteTintara.app";
constexpr const char* excluded_prefixes[] = {"/private/var/folders/", "/var/folders/", "/Volumes/"};

// The application bundle of the running program: the folder above Contents/MacOS; empty outside a bundle.
std::string main_bundle_path() {
    boost::system::error_code ec;
    const auto exe = bfs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto macos = exe.parent_path();
    // Both folder names must match: "/opt/A.app/Contents/MacOS/a" gives "/opt/A.app", while
    // "/usr/bin/a" gives an empty path, which leaves choose_viewer only the fallback.
    if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") return {};
    return macos.parent_path().parent_path().string();
}

// The viewer to link to; empty (logged) when none is found.
std::string choose_viewer(const std::string& app_bundle_path) {
    std::string candidate;
    if (!app_bundle_path.empty())
        candidate = (bfs::path(app_bundle_path) / "Contents/Resources/RemoteTintara.app").string();
    bool excluded = false;
    // rfind with position 0 can match only at the start, so this is a prefix test. A link into
    // "/Volumes/" would dangle once that volume is unmounted.
    for (const char* prefix : excluded_prefixes) excluded = excluded || candidate.rfind(prefix, 0) == 0;
    const auto fallback = under_install_root(viewer_fallback);
    try {
        // This overload of exists throws on errors other than a missing path, hence the catch
        // below.
        if (!candidate.empty() && !excluded && bfs::exists(candidate)) return candidate;
        if (bfs::exists(fallback)) return fallback;
    } catch (const std::exception& e) {
        kwel::core::log()->error("Remote Tintara lookup failed: {}", e.what());
        return {};
    }
    kwel::core::log()->info("Remote Tintara app not found (checked {} and {}); shortcut not created",
                            candidate, fallback);
    return {};
}

}  // namespace

bool PluginInstaller::install_viewer_shortcut() {
    return install_viewer_shortcut(main_bundle_path());
}

bool PluginInstaller::install_viewer_shortcut(const std::string& app_bundle_path) {
    using namespace install_steps;
    const auto source = choose_viewer(app_bundle_path);
    if (source.empty()) return false;
    const auto link = under_install_root(viewer_link);
    try {
        // The link test comes first because exists follows links and would report a dangling one
        // as missing. A link to another target falls through to the linking steps.
        if (is_symlink(link)) {
            if (symlink_points_to(link, source)) {
                kwel::core::log()->info("Remote Tintara shortcut exists {}", link);
                return true;
            }
        } else if (bfs::exists(link)) {
            // Only a folder holding the viewer's executable counts as an old copy; anything else
            // at this path is left untouched.
            if (!bfs::exists(bfs::path(link) / "Contents/MacOS/RemoteTintara")) {
                kwel::core::log()->warn(
                    "Remote Tintara shortcut not created; {} already exists and is not a Remote Tintara app",
                    link);
                return false;
            }
            kwel::core::log()->info("Replacing stale Remote Tintara copy at {} with a shortcut", link);
        }
    } catch (const std::exception& e) {
        kwel::core::log()->error("Remote Tintara shortcut check failed: {}", e.what());
        return false;
    }
    // Its folder is made as far as the user may; a folder refused on the way (logged) asks for no
    // administrator rights either.
    const install_folder folder(link, true);
    // Short-circuit order matters: a refused folder skips both attempts, and privileged_symlink
    // runs only after try_symlink has failed.
    if (folder.status() != install_folder::state::refused &&
        (try_symlink(source, folder) || privileged_symlink(source, link))) {
        kwel::core::log()->info("Remote Tintara shortcut installed {}", link);
        return true;
    }
    kwel::core::log()->error("Remote Tintara shortcut not installed {}", link);
    return false;
}

}  // namespace qel
