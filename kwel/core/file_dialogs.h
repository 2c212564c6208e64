// Open, save and folder dialogs for product code: blocking forms that run the panel on the main thread,
// and asynchronous forms that call back there.
#pragma once

#include <functional>
#include <string>

namespace kwel::core::file_dialogs {

// `filters` holds file-name extensions without dots, separated by commas ("tn4,qel,qelp"); empty: any
// file. The owner is a window handle of the shell, null for the default owner. Each returns true when the
// user chose; the out path is replaced only then.
bool open(const std::string& filters, std::string& out_path, const std::string& default_folder = {},
          void* owner = nullptr);
// Appends "." + filters (when not empty) to the chosen path unless it already ends with that text.
bool save(const std::string& filters, std::string& out_path, const std::string& default_folder = {},
          void* owner = nullptr);
// Starts in `path` and replaces it with the chosen folder.
bool open_folder(std::string& path);

using callback = std::function<void(bool chosen, const std::string& path)>;
// Run the blocking form on the main thread, then call the callback there (an empty one is skipped). On the
// main thread they complete before returning; elsewhere they return at once.
void open_async(const std::string& filters, const std::string& default_folder, callback done,
                void* owner = nullptr);
void save_async(const std::string& filters, const std::string& default_folder, callback done,
                void* owner = nullptr);

// The owner used when a call names none. The shell sets it when it builds its window and clears it (null)
// when that window is destroyed; the old window is then forgotten as key or main window too.
void set_default_parent_handle(void* handle);
void* get_default_parent_handle();

// True while any call of this interface is between its start and its end.
bool is_any_dialog_open();

}  // namespace kwel::core::file_dialogs
