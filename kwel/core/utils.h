// Platform helpers of the core library: thread names and the application-data folders.
#pragma once

#include <string>

namespace kwel::core::utils {

// Names the calling thread. The full name is kept for logs (current_thread_name); the OS, which allows
// 15 bytes on Linux, gets os_thread_name(name). Returns the POSIX call's result (0 on success).
int set_thread_name(const char* name);
// The full name given to set_thread_name on this thread; empty when it never named itself.
const std::string& current_thread_name();
// The name the OS gets for a full thread name: itself when it fits 15 bytes, else a fixed short form
// for the system's named threads, else its first 15 bytes (cut at a UTF-8 character boundary).
std::string os_thread_name(const std::string& name);

// The user's application-data folder ($HOME/Library/Application Support, "~" when HOME is unset or
// empty), or the system-wide one when `system` is true.
std::string get_app_data_dir(bool system);
bool are_we_sandboxed();

// Application-data folders inside sandbox containers, joined with `subfolder`.
std::string get_app_data_sandbox_full(const std::string& subfolder);
std::string get_app_data_sandbox_free(const std::string& subfolder);
std::string get_app_data_sandbox_affi(const std::string& subfolder);
std::string get_app_data_sandbox_qel_fcpx(const std::string& subfolder);
std::string get_app_data_sandbox_mrv_fcpx(const std::string& subfolder);

}  // namespace kwel::core::utils
