// Panel providers: the test hook, the scripted answers of TINTARA_DIALOG_SCRIPT, and the dialog tool.
#include "kwel/core/dialog_provider.h"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/fs/safe_file.h"

namespace kwel::core::dialog_provider {
namespace pd = platform::dialog;
namespace {

constexpr std::size_t k_max_script_bytes = 1u << 20;

struct provider_state {
    std::mutex mutex;
    provider installed;
    std::string script_path;  // the script whose lines are being consumed
    std::size_t next_line = 0;
};

provider_state& state() {
    static provider_state s;
    return s;
}

pd::panel_result error_result(std::string why) {
    pd::panel_result result;
    result.response = pd::panel_response::error;
    result.notes.push_back({true, "[NFD][script] " + std::move(why)});
    return result;
}

std::vector<std::string> script_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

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

pd::panel_result run_script(const std::string& script_path, const pd::panel_request& request) {
    std::string text, error;
    if (!fs::read_regular_file(script_path, text, {k_max_script_bytes}, &error))
        return error_result("cannot read " + script_path + ": " + error);
    const auto lines = script_lines(text);

    std::size_t index;
    {
        std::lock_guard lock(state().mutex);
        if (state().script_path != script_path) {
            state().script_path = script_path;
            state().next_line = 0;
        }
        index = state().next_line++;
    }
    const std::string record = string_utils::string_format_to(
        "[NFD][script] {} filters={} default={} owner={}", pd::kind_name(request.kind),
        string_utils::join(request.extensions, ","), request.default_path, fmt::ptr(request.owner));
    if (index >= lines.size()) return error_result("script used up: " + record);

    pd::panel_result result = parse_script_line(lines[index], request.kind);
    result.notes.insert(result.notes.begin(), {false, record + " answer=" + lines[index]});
    return result;
}

pd::panel_result run(const pd::panel_request& request) {
    provider installed;
    {
        std::lock_guard lock(state().mutex);
        installed = state().installed;
    }
    if (installed) return installed(request);
    const char* script = std::getenv("TINTARA_DIALOG_SCRIPT");
    if (script && *script) return run_script(script, request);
    return pd::run_zenity_panel(request);
}

void install(provider p) {
    std::lock_guard lock(state().mutex);
    state().installed = std::move(p);
}

}  // namespace kwel::core::dialog_provider
