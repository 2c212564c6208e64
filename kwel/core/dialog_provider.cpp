// Panel providers: the test hook, the scripted answers of TINTARA_DIALOG_SCRIPT, and the dialog tool.
#include "kwel/core/dialog_provider.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/fs/safe_file.h"

namespace kwel::core::dialog_provider {
namespace pd = platform::dialog;
namespace {

constexpr std::size_t k_max_script_bytes = 1u << 20;

struct provider_state {
    std::mutex mutex;  // guards the installed provider and serialises script reads and rewrites
    provider installed;
};

// Built on first use, so it exists even when install runs during static initialisation.
provider_state& state() {
    static provider_state s;
    return s;
}

// Script failures travel as a panel result with the reason in its notes, so callers handle them
// like any other failed panel.
pd::panel_result error_result(std::string why) {
    pd::panel_result result;
    result.response = pd::panel_response::error;
    result.notes.push_back({true, "[NFD][script] " + std::move(why)});
    return result;
}

}  // namespace

// Accepts "cancel", "error", or "ok " followed by paths separated by tabs. Spaces inside a path
// are kept, and the response becomes ok only after every check has passed.
pd::panel_result parse_script_line(const std::string& line, pd::panel_kind kind) {
    pd::panel_result result;
    if (line == "cancel") {
        result.response = pd::panel_response::cancel;
        return result;
    }
    if (line == "error") {
        result.response = pd::panel_response::error;
        return result;
    }
    if (line.rfind("ok ", 0) != 0) return error_result("malformed script line \"" + line + "\"");
    std::size_t start = 3;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // For "ok /a<TAB>/b" the tab is at 5, so characters 3 and 4 give "/a" and the next path
        // starts at 6. A bare "ok " or a trailing tab gives an empty path and is refused.
        const std::string path =
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (path.empty()) return error_result("empty path in script line \"" + line + "\"");
        result.paths.push_back(path);
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (!pd::is_multiple(kind) && result.paths.size() != 1)
        return error_result(std::string("several paths for a single-selection ") + pd::kind_name(kind) +
                            " panel");
    result.response = pd::panel_response::ok;
    return result;
}

// One lock covers both the read and the rewrite, so two threads of this process cannot take the
// same line. The lock does not reach other processes.
pd::panel_result run_script(const std::string& script_path, const pd::panel_request& request) {
    const std::string record = string_utils::string_format_to(
        "[NFD][script] {} filters={} default={} owner={}", pd::kind_name(request.kind),
        string_utils::join(request.extensions, ","), request.default_path, fmt::ptr(request.owner));
    // The first line is taken out of the file, so that dialogs of later processes get the lines after it.
    std::lock_guard lock(state().mutex);
    std::string text, error;
    if (!fs::read_regular_file(script_path, text, {k_max_script_bytes}, &error))
        return error_result("cannot read " + script_path + ": " + error + ": " + record);
    // Only an empty file counts as used up; a blank line is consumed and answered as malformed.
    if (text.empty()) return error_result("script used up: " + record);
    const std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    // Lets scripts with CRLF line ends match the same words.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    // The line is removed before it is parsed, so a malformed one cannot block those after it. If
    // the rewrite fails no answer is given, since the same line would be served again.
    if (!fs::write_file_atomic(script_path, rest, 0600, true, &error))
        return error_result("cannot consume a line of " + script_path + ": " + error + ": " + record);

    pd::panel_result result = parse_script_line(line, request.kind);
    // The request goes first, ahead of any note the parser added about the line.
    result.notes.insert(result.notes.begin(), {false, record + " answer=" + line});
    return result;
}

pd::panel_result run(const pd::panel_request& request) {
    provider installed;
    {
        // The provider is copied under the lock and called outside it: run_script takes the same
        // non-recursive mutex, and so does a provider that calls install.
        std::lock_guard lock(state().mutex);
        installed = state().installed;
    }
    if (installed) return installed(request);
    // An installed provider wins over the script, and the script over the real panel. An empty
    // variable counts as unset.
    const char* script = std::getenv("TINTARA_DIALOG_SCRIPT");
    if (script && *script) return run_script(script, request);
    return pd::run_zenity_panel(request);
}

// Installing an empty provider restores the script or the real panel; a call already running keeps
// the copy it took.
void install(provider p) {
    std::lock_guard lock(state().mutex);
    state().installed = std::move(p);
}

}  // namespace kwel::core::dialog_provider
