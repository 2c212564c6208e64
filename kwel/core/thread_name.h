// Thread names: the full name for logs and a distinct short name for the OS.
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

}  // namespace kwel::core::utils
