// The application-data folders: the user's, the system-wide one and those inside sandbox containers.
#pragma once

#include <string>

namespace kwel::core::utils {

// The user's application-data folder ($HOME/Library/Application Support; without HOME, the password
// database's home; empty, with a log line, when neither names one), or the system-wide one.
std::string get_app_data_dir(bool system);
bool are_we_sandboxed();

// Application-data folders inside sandbox containers, joined with `subfolder`.
std::string get_app_data_sandbox_full(const std::string& subfolder);
std::string get_app_data_sandbox_free(const std::string& subfolder);
std::string get_app_data_sandbox_affi(const std::string& subfolder);
std::string get_app_data_sandbox_qel_fcpx(const std::string& subfolder);
std::string get_app_data_sandbox_mrv_fcpx(const std::string& subfolder);

}  // namespace kwel::core::utils
