// The dialog interface over the NFD_ layer: count the open dialogs, bracket each panel with NFD_Init and
// NFD_Quit, pick the owner and apply the save suffix.
#include "kwel/core/file_dialogs.h"

#include <atomic>

#include "kwel/core/main_thread.h"
#include "kwel/core/nfd.h"
#include "kwel/core/string_utils.h"
#include "platform/dialog/app_state.h"

namespace kwel::core::file_dialogs {
namespace {

// Each blocking form packs its arguments into an NFD_ argument struct and passes a lambda to
// run_dialog, which shows the panel and copies out the path. The asynchronous forms queue the
// blocking form through run_in_main_thread and hand its result to the callback. The calls share
// two atomics: the default owner, read as each dialog starts, and the number of calls in progress.
std::atomic<void*> g_default_parent_handle{nullptr};
// A count, not a flag, because calls can overlap: with two open, the first to end leaves 1 and
// is_any_dialog_open() stays true.
std::atomic<int32_t> g_dialog_open_count{0};

nfd_window_handle owner_handle(void* owner) {
    if (!owner) owner = g_default_parent_handle.load();
    return owner ? nfd_window_handle{NFD_WINDOW_HANDLE_TYPE_NATIVE, owner} : nfd_window_handle{};
}

// Counts the call open, runs `panel` between NFD_Init and NFD_Quit, takes its path on ok.
template <typename Panel>
bool run_dialog(std::string& out_path, Panel&& panel) {
    // Raised before NFD_Init, so a call whose initialisation fails is counted too. Nothing between
    // here and the decrement may return early, or the count would stay up.
    ++g_dialog_open_count;
    bool chosen = false;
    if (NFD_Init() == NFD_OKAY) {
        char* path = nullptr;
        if (panel(&path) == NFD_OKAY && path) {
            // Copied while the library's buffer still exists; on cancel or error out_path keeps
            // its old text.
            out_path = path;
            chosen = true;
        }
        NFD_FreePathN(path);
        NFD_Quit();
    }
    --g_dialog_open_count;
    return chosen;
}

}  // namespace

bool open(const std::string& filters, std::string& out_path, const std::string& default_folder, void* owner) {
    // The extension list serves as both display name and pattern. The struct only borrows the
    // strings, which outlive the panel because run_dialog blocks.
    const nfd_filter_item item{filters.c_str(), filters.c_str()};
    const nfd_open_args args{filters.empty() ? nullptr : &item, filters.empty() ? 0u : 1u,
                             default_folder.empty() ? nullptr : default_folder.c_str(), owner_handle(owner)};
    return run_dialog(out_path, [&](char** path) { return NFD_OpenDialogN_With_Impl(1, path, &args); });
}

bool save(const std::string& filters, std::string& out_path, const std::string& default_folder, void* owner) {
    const nfd_filter_item item{filters.c_str(), filters.c_str()};
    const nfd_save_args args{filters.empty() ? nullptr : &item, filters.empty() ? 0u : 1u,
                             default_folder.empty() ? nullptr : default_folder.c_str(), nullptr,
                             owner_handle(owner)};
    std::string chosen_path;
    if (!run_dialog(chosen_path, [&](char** path) { return NFD_SaveDialogN_With_Impl(1, path, &args); }))
        return false;
    // No filter, no suffix: a lone "." would only damage the name.
    const std::string suffix = "." + filters;
    // With the filter "qel", "/a/plan" becomes "/a/plan.qel", while "/a/plan.qel" stays as it is.
    if (!filters.empty() && !string_utils::ends_with(chosen_path, suffix)) chosen_path += suffix;
    out_path = chosen_path;
    return true;
}

bool open_folder(std::string& path) {
    // `path` is both input and output, so the panel's start folder points into this copy.
    const std::string start = path;
    const nfd_pick_folder_args args{start.empty() ? nullptr : start.c_str(), owner_handle(nullptr)};
    return run_dialog(path, [&](char** out) { return NFD_PickFolderN_With_Impl(1, out, &args); });
}

void open_async(const std::string& filters, const std::string& default_folder, callback done, void* owner) {
    // The strings are captured by value because this call may return before the panel runs;
    // `owner` is a bare pointer and must stay valid until then.
    utils::run_in_main_thread([filters, default_folder, done = std::move(done), owner] {
        std::string path;
        const bool chosen = open(filters, path, default_folder, owner);
        if (done) done(chosen, path);
    });
}

void save_async(const std::string& filters, const std::string& default_folder, callback done, void* owner) {
    utils::run_in_main_thread([filters, default_folder, done = std::move(done), owner] {
        std::string path;
        const bool chosen = save(filters, path, default_folder, owner);
        if (done) done(chosen, path);
    });
}

void set_default_parent_handle(void* handle) {
    // The exchange gives each old handle to just one caller, so concurrent setters don't forget
    // the same window twice. Setting the same handle again forgets nothing.
    void* old = g_default_parent_handle.exchange(handle);
    if (old && old != handle) platform::dialog::forget_window(old);
}

void* get_default_parent_handle() {
    return g_default_parent_handle.load();
}

bool is_any_dialog_open() {
    return g_dialog_open_count.load() > 0;
}

}  // namespace kwel::core::file_dialogs
