// The NFD_ dialog layer: every operation runs on the main thread (callers elsewhere wait for it), panels
// get an owner from the emulated application state, and each step writes a diagnostic line.
#include "kwel/core/nfd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "kwel/core/dialog_provider.h"
#include "kwel/core/logger.h"
#include "platform/dialog/app_state.h"
#include "platform/dispatch/main_queue.h"

namespace pd = kwel::platform::dialog;
using kwel::core::log;

// Shows file and folder panels behind a C-style interface and hands the chosen paths to the caller
// as heap copies or as a path set. Each public dialog call fills a panel_request, and run_panel
// takes it to the main thread, prepares an owner window, runs the provider, turns the answer into
// an nfd_result and gives the focus back. NFD_Init and NFD_Quit bracket this by adjusting and
// restoring the activation policy. The path set, free and error functions work on the calling
// thread. Failure texts are shared through one process-wide g_error.
struct nfd_path_set {
    std::vector<std::string> paths;
};

namespace {

// Constant texts only; not cleared by a later success.
std::atomic<const char*> g_error{nullptr};
// The policy recorded by NFD_Init; one process-wide value, written on the main thread.
long g_recorded_policy = pd::policy_regular;

// g_error keeps only the pointer, so its texts need static storage; NFD_GetError can then return
// them with nothing to free.
constexpr const char* k_error_policy = "Failed to set activation policy.";
constexpr const char* k_error_malloc = "NFDi_Malloc failed.";
constexpr const char* k_error_provider = "Dialog provider failed.";

const char* thread_label() {
    return kwel::platform::dispatch::is_main_thread() ? "main" : "background";
}
int app_active() {
    return pd::is_app_active() ? 1 : 0;
}

// Runs the operation inline on the main thread, because posting there and then waiting would block
// the very loop that has to drain the queue. Any other caller blocks until the main thread gets to
// the posted work, so it must not hold anything the main thread is waiting for.
nfd_result run_result_on_main_thread(const std::function<nfd_result()>& operation) {
    namespace dispatch = kwel::platform::dispatch;
    if (dispatch::is_main_thread()) return operation();
    log()->info("[NFD][cocoa] dispatching operation to main thread");
    std::promise<nfd_result> done;
    auto result = done.get_future();
    // Capturing by reference works because this frame stays blocked in get() until the operation
    // has delivered its result.
    dispatch::post_main([&] { done.set_value(operation()); });
    const nfd_result value = result.get();
    log()->info("[NFD][cocoa] operation finished on main thread with result={}", static_cast<int>(value));
    return value;
}

// The counterpart for operations without a result, with the same blocking rule; promise<void> only
// signals completion.
void run_void_on_main_thread(const std::function<void()>& operation) {
    namespace dispatch = kwel::platform::dispatch;
    if (dispatch::is_main_thread()) return operation();
    log()->info("[NFD][cocoa] dispatching void operation to main thread");
    std::promise<void> done;
    auto finished = done.get_future();
    dispatch::post_main([&] {
        // Must come before set_value, which releases the waiting caller and with it the objects
        // the operation refers to.
        operation();
        done.set_value();
    });
    finished.get();
    log()->info("[NFD][cocoa] void operation finished on main thread");
}

// The null test before each comparison keeps a missing window from being logged as key or main
// when the application has no such window either.
void log_window_state(const char* label, void* window) {
    log()->info(
        "[NFD][cocoa] {} thread={} appActive={} window={} visible={} key={} main={} appKey={} appMain={}",
        label, thread_label(), app_active(), fmt::ptr(window), window ? 1 : 0,
        window && window == pd::key_window() ? 1 : 0, window && window == pd::main_window() ? 1 : 0,
        fmt::ptr(pd::key_window()), fmt::ptr(pd::main_window()));
}

// Picks the owner in falling order: the caller's handle if it is marked native and not null, then
// the key window, then the main window. The result is null when none exists, and the panel then
// runs without an owner.
void* prepare_dialog_owner(const nfd_window_handle& parent) {
    log()->info("[NFD][cocoa] prepare owner begin thread={} appActive={} parentType={} parentHandle={}",
                thread_label(), app_active(), parent.type, fmt::ptr(parent.handle));
    void* owner = nullptr;
    if (parent.type == NFD_WINDOW_HANDLE_TYPE_NATIVE && parent.handle) owner = parent.handle;
    if (!owner) owner = pd::key_window();
    if (!owner) owner = pd::main_window();
    // Follows the choice of owner, so the fallbacks see the windows as they were before
    // activation.
    pd::activate_app();
    if (owner) pd::make_key_and_main(owner);
    log_window_state("prepare owner end", owner);
    return owner;
}

// Takes the owner that prepare_dialog_owner returned, so the window that had the focus for the
// panel gets it back; a null owner leaves the application state untouched.
void restore_dialog_owner(void* owner) {
    if (!owner) {
        log()->info("[NFD][cocoa] restore owner skipped: no key window");
        return;
    }
    pd::activate_app();
    pd::make_key_and_main(owner);
    log_window_state("restore owner end", owner);
}

// Runs the provider between two log lines that show the window state before and after. It passes
// the result on unchanged; judging the response is left to run_panel.
pd::panel_result run_modal_with_logs(const pd::panel_request& request) {
    const char* name = pd::kind_name(request.kind);
    void* owner = request.owner;
    log()->info(
        "[NFD][cocoa] {} runModal begin thread={} appActive={} owner={} ownerVisible={} ownerKey={} "
        "ownerMain={} "
        "appKey={} appMain={}",
        name, thread_label(), app_active(), fmt::ptr(owner), owner ? 1 : 0,
        owner && owner == pd::key_window() ? 1 : 0, owner && owner == pd::main_window() ? 1 : 0,
        fmt::ptr(pd::key_window()), fmt::ptr(pd::main_window()));
    pd::panel_result result = kwel::core::dialog_provider::run(request);
    // The provider returns its diagnostics as data; they reach the process logger here, in order
    // and at the severity each note carries.
    for (const auto& note : result.notes) {
        if (note.error)
            log()->error("{}", note.text);
        else
            log()->info("{}", note.text);
    }
    // Cancel and error both log as 0 here; run_panel writes the line that tells them apart.
    const long response = result.response == pd::panel_response::ok ? 1 : 0;
    log()->info("[NFD][cocoa] {} runModal end response={} thread={} appActive={} appKey={} appMain={}", name,
                response, thread_label(), app_active(), fmt::ptr(pd::key_window()),
                fmt::ptr(pd::main_window()));
    return result;
}

// Extensions of the filter specs: each comma-separated piece that can name a file type.
std::vector<std::string> filter_extensions(const nfd_filter_item* list, uint32_t count) {
    // The extensions of all filters end up in one flat list: the grouping into filters is lost and
    // duplicates stay.
    std::vector<std::string> extensions;
    // A null list yields no extensions, whatever the count says.
    for (uint32_t i = 0; list && i < count; ++i) {
        const std::string spec = list[i].spec ? list[i].spec : "";
        std::size_t start = 0;
        // For "png,jpg" (size 7) the pieces start at 0 and 4; the last one sets start to 8, which
        // ends the loop. An empty spec gets one pass, and its empty piece is dropped below.
        while (start <= spec.size()) {
            std::size_t end = spec.find(',', start);
            if (end == std::string::npos) end = spec.size();
            const std::string piece = spec.substr(start, end - start);
            // Pieces are not trimmed, so "png, jpg" keeps "png" but drops " jpg" for its space.
            // "*" and "tar.gz" are dropped as well, since neither '*' nor '.' is in the set.
            const bool names_a_type =
                !piece.empty() && piece.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789_+-") == std::string::npos;
            if (names_a_type) extensions.push_back(piece);
            start = end + 1;
        }
    }
    return extensions;
}

// Allocates with malloc because the public free functions release paths with free. The extra byte
// carries the terminator. On failure it records the error text and returns null, which callers
// turn into NFD_ERROR.
char* copy_path(const std::string& path) {
    char* copy = static_cast<char*>(std::malloc(path.size() + 1));
    if (!copy) {
        g_error = k_error_malloc;
        return nullptr;
    }
    std::memcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}

// The chosen paths (at least one) of a panel that ended with OK, handed out; logs the OK line.
using take_paths_fn = std::function<nfd_result(const std::vector<std::string>& paths, const char* name)>;

// One panel on the main thread, its owner prepared before and restored after.
nfd_result run_panel(pd::panel_request request, const nfd_window_handle& parent, const take_paths_fn& take) {
    // The lambda refers to this function's own parameters, which is sound because the call returns
    // only after the lambda has run.
    return run_result_on_main_thread([&]() -> nfd_result {
        request.owner = prepare_dialog_owner(parent);
        const pd::panel_result panel = run_modal_with_logs(request);
        const char* name = pd::kind_name(request.kind);
        const bool ok = panel.response == pd::panel_response::ok;
        // Cancel is the starting value, so an OK without paths also ends as NFD_CANCEL:
        // multiple-choice panels log it as zero URLs, the others as a cancel.
        nfd_result result = NFD_CANCEL;
        if (ok && !panel.paths.empty()) {
            // The caller's function stores the paths and decides the result, so a failed copy can
            // still turn an OK panel into NFD_ERROR.
            result = take(panel.paths, name);
        } else if (ok && pd::is_multiple(request.kind)) {
            log()->info("[NFD][cocoa] {} returned OK with zero URLs", name);
        } else if (panel.response == pd::panel_response::error) {
            g_error = k_error_provider;
            log()->error("[NFD][cocoa] {} result=ERROR", name);
            result = NFD_ERROR;
        } else {
            log()->info("[NFD][cocoa] {} result=CANCEL", name);
        }
        // Reached after OK, cancel and error alike, so the focus goes back whatever the panel
        // answered.
        restore_dialog_owner(request.owner);
        return result;
    });
}

// Writes *out_path only when the panel ended with OK and a path; after a cancel or a provider
// error the caller's variable keeps its old value. A written path belongs to the caller, who
// releases it with NFD_FreePathN.
nfd_result single_panel(pd::panel_request request, const nfd_window_handle& parent, char** out_path) {
    return run_panel(std::move(request), parent, [out_path](const auto& paths, const char* name) {
        *out_path = copy_path(paths.front());
        log()->info("[NFD][cocoa] {} result=OK path={}", name, paths.front());
        return *out_path ? NFD_OKAY : NFD_ERROR;
    });
}

// Copies the paths into a new set, since the panel's result ends with run_panel. The caller owns
// the set and releases it with NFD_PathSet_Free; on cancel or error *out stays as it was.
nfd_result multiple_panel(pd::panel_request request, const nfd_window_handle& parent,
                          const nfd_path_set** out) {
    return run_panel(std::move(request), parent, [out](const auto& paths, const char* name) {
        *out = new nfd_path_set{paths};
        log()->info("[NFD][cocoa] {} result=OK count={}", name, paths.size());
        return NFD_OKAY;
    });
}

// A null default path leaves the request's field at its initial value, as assigning null to a
// string is not allowed.
pd::panel_request make_request(pd::panel_kind kind, const char* default_path) {
    pd::panel_request request;
    request.kind = kind;
    if (default_path) request.default_path = default_path;
    return request;
}

}  // namespace

// Changes the policy only when it is prohibited; any other policy is recorded and left alone. Each
// call overwrites the recorded value with the current policy, and that is what NFD_Quit goes back
// to.
nfd_result NFD_Init() {
    return run_result_on_main_thread([]() -> nfd_result {
        // Read before the switch below, or NFD_Quit would restore accessory instead of the policy
        // found here.
        g_recorded_policy = pd::get_activation_policy();
        log()->info("[NFD][cocoa] NFD_Init thread={} oldPolicy={} appActive={}", thread_label(),
                    g_recorded_policy, app_active());
        if (g_recorded_policy == pd::policy_prohibited) {
            if (!pd::set_activation_policy(pd::policy_accessory)) {
                g_error = k_error_policy;
                log()->error("[NFD][cocoa] NFD_Init failed to set activation policy");
                return NFD_ERROR;
            }
            log()->info("[NFD][cocoa] NFD_Init activation policy switched to accessory");
        }
        log()->info("[NFD][cocoa] NFD_Init complete appPolicy={} appActive={}", pd::get_activation_policy(),
                    app_active());
        return NFD_OKAY;
    });
}

// Applies whatever NFD_Init recorded last; without an earlier NFD_Init that is the initial value,
// regular.
void NFD_Quit() {
    run_void_on_main_thread([] {
        log()->info("[NFD][cocoa] NFD_Quit restoring activation policy to {} from {}", g_recorded_policy,
                    pd::get_activation_policy());
        pd::set_activation_policy(g_recorded_policy);
        log()->info("[NFD][cocoa] NFD_Quit complete appPolicy={} appActive={}", pd::get_activation_policy(),
                    app_active());
    });
}

// The size_t argument is ignored. args must not be null, and it only has to live until the call
// returns, because the panel has finished by then.
nfd_result NFD_OpenDialogN_With_Impl(size_t, char** out_path, const nfd_open_args* args) {
    pd::panel_request request = make_request(pd::panel_kind::open, args->default_path);
    request.extensions = filter_extensions(args->filter_list, args->filter_count);
    return single_panel(std::move(request), args->parent_window, out_path);
}

nfd_result NFD_SaveDialogN_With_Impl(size_t, char** out_path, const nfd_save_args* args) {
    pd::panel_request request = make_request(pd::panel_kind::save, args->default_path);
    request.extensions = filter_extensions(args->filter_list, args->filter_count);
    // A null name is skipped, so the request keeps its initial default name.
    if (args->default_name) request.default_name = args->default_name;
    return single_panel(std::move(request), args->parent_window, out_path);
}

// Folder panels carry no extensions; the request is just the kind and the default path.
nfd_result NFD_PickFolderN_With_Impl(size_t, char** out_path, const nfd_pick_folder_args* args) {
    return single_panel(make_request(pd::panel_kind::pick_folder, args->default_path), args->parent_window,
                        out_path);
}

nfd_result NFD_OpenDialogMultipleN_With_Impl(size_t, const nfd_path_set** out_paths,
                                             const nfd_open_args* args) {
    pd::panel_request request = make_request(pd::panel_kind::open_multiple, args->default_path);
    request.extensions = filter_extensions(args->filter_list, args->filter_count);
    return multiple_panel(std::move(request), args->parent_window, out_paths);
}

nfd_result NFD_PickFolderMultipleN_With_Impl(size_t, const nfd_path_set** out_paths,
                                             const nfd_pick_folder_args* args) {
    return multiple_panel(make_request(pd::panel_kind::pick_folder_multiple, args->default_path),
                          args->parent_window, out_paths);
}

nfd_result NFD_OpenDialogN(char** out_path, const nfd_filter_item* filter_list, uint32_t filter_count,
                           const char* default_path) {
    // The empty parent has no handle, so prepare_dialog_owner falls back to the key or main
    // window. The other short forms below do the same.
    const nfd_open_args args{filter_list, filter_count, default_path, {}};
    return NFD_OpenDialogN_With_Impl(1, out_path, &args);
}

nfd_result NFD_SaveDialogN(char** out_path, const nfd_filter_item* filter_list, uint32_t filter_count,
                           const char* default_path, const char* default_name) {
    const nfd_save_args args{filter_list, filter_count, default_path, default_name, {}};
    return NFD_SaveDialogN_With_Impl(1, out_path, &args);
}

nfd_result NFD_PickFolderN(char** out_path, const char* default_path) {
    const nfd_pick_folder_args args{default_path, {}};
    return NFD_PickFolderN_With_Impl(1, out_path, &args);
}

nfd_result NFD_OpenDialogMultipleN(const nfd_path_set** out_paths, const nfd_filter_item* filter_list,
                                   uint32_t filter_count, const char* default_path) {
    const nfd_open_args args{filter_list, filter_count, default_path, {}};
    return NFD_OpenDialogMultipleN_With_Impl(1, out_paths, &args);
}

nfd_result NFD_PickFolderMultipleN(const nfd_path_set** out_paths, const char* default_path) {
    const nfd_pick_folder_args args{default_path, {}};
    return NFD_PickFolderMultipleN_With_Impl(1, out_paths, &args);
}

// Pairs with the malloc in copy_path; null is allowed, as free ignores it.
void NFD_FreePathN(char* path) {
    std::free(path);
}

nfd_result NFD_PathSet_GetCount(const nfd_path_set* set, uint32_t* count) {
    *count = static_cast<uint32_t>(set->paths.size());
    return NFD_OKAY;
}

// Hands out a fresh copy that the caller frees with NFD_PathSet_FreePathN; it stays valid after
// the set is gone. An index at or past the count gives null and NFD_ERROR.
nfd_result NFD_PathSet_GetPathN(const nfd_path_set* set, uint32_t index, char** out_path) {
    if (index >= set->paths.size()) {
        *out_path = nullptr;
        return NFD_ERROR;
    }
    *out_path = copy_path(set->paths[index]);
    return *out_path ? NFD_OKAY : NFD_ERROR;
}

// For the copies from NFD_PathSet_GetPathN and NFD_PathSet_EnumNextN; the set's own strings are
// not touched.
void NFD_PathSet_FreePathN(const char* path) {
    std::free(const_cast<char*>(path));
}

// Pairs with the new in multiple_panel. Enumerators made from this set point into it and must not
// be advanced afterwards.
void NFD_PathSet_Free(const nfd_path_set* set) {
    delete set;
}

// The enumerator only borrows the set and starts at its first path, so several can walk one set
// independently.
nfd_result NFD_PathSet_GetEnum(const nfd_path_set* set, nfd_path_set_enum* out_enum) {
    *out_enum = {set, 0};
    return NFD_OKAY;
}

// Nothing is allocated for an enumerator, so this only resets it; a later NFD_PathSet_EnumNextN
// then reports the end.
void NFD_PathSet_FreeEnum(nfd_path_set_enum* set_enum) {
    *set_enum = {};
}

// The end is signalled by a null path together with NFD_OKAY, so a loop must test the path and not
// just the result. A set of two paths gives the first, the second, then null, all with NFD_OKAY;
// NFD_ERROR means that a copy failed.
nfd_result NFD_PathSet_EnumNextN(nfd_path_set_enum* set_enum, char** out_path) {
    if (!set_enum->set || set_enum->next >= set_enum->set->paths.size()) {
        *out_path = nullptr;
        return NFD_OKAY;
    }
    *out_path = copy_path(set_enum->set->paths[set_enum->next++]);
    return *out_path ? NFD_OKAY : NFD_ERROR;
}

// Null when nothing has failed since the start or the last NFD_ClearError. The text may stem from
// an older call, so look at it only after an NFD_ERROR.
const char* NFD_GetError() {
    return g_error.load();
}

void NFD_ClearError() {
    g_error = nullptr;
}
