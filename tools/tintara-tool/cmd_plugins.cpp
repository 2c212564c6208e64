// tintara-tool plugins: the installer's rows and their card states without the window (headless machines).
#include <boost/filesystem.hpp>
#include <cstdio>
#include <optional>

#include "command.h"
#include "config/card_state.h"
#include "config/install_root.h"
#include "config/plugin_installer.h"
#include "scoped_log.h"

namespace {

// Drives the plug-in installer from the command line. The arguments are parsed and checked first,
// then the install root is tested, and only after that is the installer created and one action
// carried out. The root is state kept by qel, set while the options are parsed and read back
// through install_root(), whereas the resources folder is handed to the calls as a string.
constexpr const char* plugins_usage =
    "plugins [--root DIR] [--resources DIR] list|install KIND|remove KIND|legacy";

std::string details() {
    return "  list          one line per row: KIND state=TEXT installed=VERSION bundled=VERSION\n"
           "  install KIND  installs (or updates) the carried bundle of that row\n"
           "  remove KIND   removes the installed bundle of that row\n"
           "  legacy        removes the bundles of older OpenFX plug-ins\n"
           "KIND is ofx, transmit or the row's number (0 to 3).\n"
           "  --root DIR       install root (default /)\n"
           "  --resources DIR  the carried bundles (default: TintaraConfig.app/Contents/Resources of this "
           "tree)\n";
}

// The resources folder of the TintaraConfig.app beside the tool's own bin folder (build or install tree).
std::string default_resources() {
    boost::system::error_code ec;
    // The first parent_path drops the file name and the second its folder: /opt/t/bin/tool leads
    // to /opt/t/TintaraConfig.app/Contents/Resources. If the link cannot be read, nothing is
    // thrown and exe stays empty, so the result is a path relative to the current folder.
    const auto exe = boost::filesystem::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "TintaraConfig.app/Contents/Resources").string();
}

// The two named kinds may be given by word or number, other rows by number only. Numbers are
// compared as text with the rows of the table, so "01" matches nothing.
std::optional<qel::PluginKind> parse_kind(const std::string& text) {
    if (text == "ofx") return qel::PluginKind::Ofx;
    if (text == "transmit") return qel::PluginKind::Transmit;
    for (const auto& record : qel::plugin_table())
        if (text == std::to_string(static_cast<int>(record.kind))) return record.kind;
    return std::nullopt;
}

// The counterpart of parse_kind: for a row of the table, the printed name can be given back as
// KIND.
std::string kind_name(qel::PluginKind kind) {
    if (kind == qel::PluginKind::Ofx) return "ofx";
    if (kind == qel::PluginKind::Transmit) return "transmit";
    return std::to_string(static_cast<int>(kind));
}

int run_plugins(const tool::arguments& args) {
    std::string resources = default_resources();
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--root" || a == "--resources") {
            // Both branches of the conditional must have type void, hence the cast around the
            // assignment. A root takes effect at once, so it stays set even when a later argument
            // is refused.
            if (i + 1 >= args.size() || args[i + 1].empty()) return tool::usage_error(a + " needs a folder");
            (a == "--root" ? qel::set_install_root(args[i + 1]) : void(resources = args[i + 1]));
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return tool::usage_error("unknown option \"" + a + "\"");
        } else {
            words.push_back(a);
        }
    }
    if (words.empty())
        return tool::usage_error("plugins needs an action: list, install KIND, remove KIND or legacy");
    const auto& action = words[0];
    // An unknown action also gets 1 here, but the next test refuses it before the number of words
    // matters.
    const std::size_t expected = action == "install" || action == "remove" ? 2 : 1;
    if (action != "list" && action != "install" && action != "remove" && action != "legacy")
        return tool::usage_error("unknown plugins action \"" + action + "\"");
    if (words.size() < expected)
        return tool::usage_error("plugins " + action + " needs a KIND (usage: " + plugins_usage + ")");
    // The index expected points at the first surplus word, which is the one named in the message.
    if (words.size() > expected)
        return tool::usage_error("plugins " + action + ": unexpected \"" + words[expected] + "\"");
    std::optional<qel::PluginKind> kind;
    // The kind is set only for install and remove, so only those two branches below may
    // dereference it.
    if (expected == 2 && !(kind = parse_kind(words[1])))
        return tool::usage_error("unknown plug-in kind \"" + words[1] + "\" (ofx, transmit or 0 to 3)");

    // Every folder of the table lies under the root: a root that is not there is a mistyped one.
    boost::system::error_code ec;
    if (!boost::filesystem::is_directory(qel::install_root(), ec))
        return tool::runtime_error("plugins: the install root " + qel::install_root() +
                                   " is not a folder (--root takes an existing folder)");

    // Stays alive until the function returns, so it spans every installer call below.
    tool::scoped_log logging(spdlog::level::info);  // the installer's lines
    qel::PluginInstaller installer;
    if (action == "list") {
        for (const auto& record : qel::plugin_table()) {
            const auto row = qel::read_row_status(record.kind, resources);
            std::printf("%s state=%s installed=%s bundled=%s\n", kind_name(record.kind).c_str(),
                        row.card.status_text.c_str(), row.installed_version.c_str(),
                        row.carried_version.c_str());
        }
        return 0;
    }
    if (action == "install") return installer.install_plugin(*kind, resources) ? 0 : 1;
    if (action == "remove") {
        // Nothing at all there, not even a dangling link, which removal would still clear.
        const boost::filesystem::path installed =
            qel::installed_bundle_path(qel::PluginInstaller::find_plugin(*kind));
        if (boost::filesystem::symlink_status(installed, ec).type() == boost::filesystem::file_not_found) {
            std::printf("%s is not installed; nothing to remove\n", kind_name(*kind).c_str());
            // Removing something that is absent counts as success, so a script can repeat the
            // command.
            return 0;
        }
        return installer.uninstall_plugin(*kind) ? 0 : 1;
    }
    // A result of 2 ends the command with 1 before anything is removed; other results go on to
    // remove_legacy.
    if (qel::PluginInstaller::legacy_absent() == 2) return 1;
    return installer.remove_legacy() ? 0 : 1;
}

}  // namespace

TINTARA_TOOL_COMMAND(plugins, "plugins", plugins_usage, run_plugins, details);
