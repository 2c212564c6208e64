// tintara-tool dialog: runs an open, save or folder dialog through the dialog layer on the main thread
// (or from a worker while the main thread pumps the main queue) and prints "ok PATH...", "cancel" or
// "error", with the reasons the dialog layer logs as errors on standard error. TINTARA_DIALOG_SCRIPT
// answers it from a script instead of the desktop's dialog tool.
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include "command.h"
#include "kwel/core/file_dialogs.h"
#include "kwel/core/nfd.h"
#include "platform/dispatch/main_queue.h"
#include "scoped_log.h"

namespace {

// Parses the kind and options, runs one dialog and prints its outcome as a single line. The run
// functions return that line as a string, whose first word tells success, cancel and error apart,
// and the exit status is taken from it. Requests for several paths use the NFD calls directly,
// others go through kwel::core::file_dialogs. With --from-worker the dialog runs on a second
// thread while the main thread keeps serving its queue until the result is there.
struct dialog_options {
    std::string kind;
    std::string filters;
    std::string default_path;
    bool multi = false;
    bool from_worker = false;
};

constexpr const char* k_usage =
    "dialog open|save|folder [--filters LIST] [--default PATH] [--multi] [--from-worker]";

// The outcome line: "ok" and the paths separated by TAB, "cancel" or "error".
std::string run_multiple(const dialog_options& o) {
    if (NFD_Init() != NFD_OKAY) return "error";
    // The filter list serves as both the name shown and the specification. The item holds pointers
    // into o.filters, which outlives the call.
    const nfd_filter_item item{o.filters.c_str(), o.filters.c_str()};
    // A null start stands for "no default path", as an empty string would still be passed on as a
    // path.
    const char* start = o.default_path.empty() ? nullptr : o.default_path.c_str();
    const nfd_path_set* set = nullptr;
    const nfd_result result = o.kind == "open"
                                  ? NFD_OpenDialogMultipleN(&set, o.filters.empty() ? nullptr : &item,
                                                            o.filters.empty() ? 0 : 1, start)
                                  : NFD_PickFolderMultipleN(&set, start);
    NFD_Quit();
    if (result != NFD_OKAY) return result == NFD_CANCEL ? "cancel" : "error";
    std::string line = "ok";
    nfd_path_set_enum it;
    NFD_PathSet_GetEnum(set, &it);
    char* path = nullptr;
    for (bool first = true; NFD_PathSet_EnumNextN(&it, &path) == NFD_OKAY && path; first = false) {
        // The first path follows "ok" after a space and later ones follow a TAB, so paths
        // containing spaces can still be told apart.
        line += (first ? " " : "\t") + std::string(path);
        // Each path is freed once copied into the line; the enumerator and the set are released
        // after the loop.
        NFD_PathSet_FreePathN(path);
    }
    NFD_PathSet_FreeEnum(&it);
    NFD_PathSet_Free(set);
    return line;
}

std::string run_single(const dialog_options& o) {
    namespace fd = kwel::core::file_dialogs;
    // The dialog functions return only true or false, so a stored error is what separates "error"
    // from "cancel" below. An error left from earlier would make a plain cancel look like a
    // failure.
    NFD_ClearError();
    std::string path = o.default_path;
    const bool chosen = o.kind == "open"   ? fd::open(o.filters, path, o.default_path)
                        : o.kind == "save" ? fd::save(o.filters, path, o.default_path)
                                           : fd::open_folder(path);
    if (chosen) return "ok " + path;
    return NFD_GetError() ? "error" : "cancel";
}

std::string run_dialog(const dialog_options& o) {
    return o.multi ? run_multiple(o) : run_single(o);
}

std::optional<dialog_options> parse(const tool::arguments& args, int& status) {
    dialog_options o;
    if (args.empty()) {
        status = tool::usage_error("dialog needs a kind: open, save or folder");
        return std::nullopt;
    }
    o.kind = args[0];
    if (o.kind != "open" && o.kind != "save" && o.kind != "folder") {
        status = tool::usage_error("unknown dialog kind \"" + o.kind + "\" (open, save or folder)");
        return std::nullopt;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A valued option in last place fails this test and falls through to the final branch,
        // which words the message as a missing value.
        if ((a == "--filters" || a == "--default") && i + 1 < args.size()) {
            (a == "--filters" ? o.filters : o.default_path) = args[++i];
        } else if (a == "--multi") {
            o.multi = true;
        } else if (a == "--from-worker") {
            o.from_worker = true;
        } else {
            status = tool::usage_error(a == "--filters" || a == "--default" ? a + " needs a value"
                                                                            : "unknown option \"" + a + "\"");
            return std::nullopt;
        }
    }
    // Checked after the loop, once all options are known. run_multiple relies on it: there,
    // whatever is not "open" is treated as a folder dialog.
    if (o.multi && o.kind == "save") {
        status = tool::usage_error("--multi applies to open and folder only");
        return std::nullopt;
    }
    return o;
}

int run_dialog_command(const tool::arguments& args) {
    int status = 0;
    const auto options = parse(args, status);
    if (!options) return status;
    const tool::scoped_log logging(spdlog::level::warn);  // why a panel failed or was cancelled
    std::string outcome;
    if (options->from_worker) {
        // The async policy is required: a deferred task would never report ready, and the loop
        // below would not end. Capturing by reference works because get is called before options
        // goes out of scope.
        auto done = std::async(std::launch::async, [&] { return run_dialog(*options); });
        namespace dispatch = kwel::platform::dispatch;
        // The zero wait only polls; the pause comes from serving the main queue for up to 20 ms a
        // turn. Blocking on the future instead would leave work that the dialog sends to the main
        // thread undone.
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            dispatch::wait_and_drain_main(std::chrono::milliseconds(20));
        outcome = done.get();
    } else {
        outcome = run_dialog(*options);
    }
    std::printf("%s\n", outcome.c_str());
    // A cancel counts as a normal answer and gives status 0, so scripts must read the printed line
    // to notice it.
    return outcome == "error" ? 1 : 0;
}

std::string details() {
    return "Runs a file dialog and prints \"ok PATH\" (several paths separated by TAB), \"cancel\" or "
           "\"error\".\n"
           "  open|save|folder   the dialog's kind\n"
           "  --filters LIST     extensions, e.g. \"png,jpg\"\n"
           "  --default PATH     the folder or file it starts at\n"
           "  --multi            several paths (open and folder only)\n"
           "  --from-worker      ask from a worker thread while the main thread serves the main queue\n"
           "TINTARA_DIALOG_SCRIPT answers the dialog from a script instead of the desktop's dialog tool.\n"
           "Why a dialog failed, or was cancelled without a panel, goes to standard error.\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(dialog, "dialog", k_usage, run_dialog_command, details);
