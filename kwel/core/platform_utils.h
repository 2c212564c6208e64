// Small machine and clock questions: folders, host name, sizes, date texts, identifiers, scratch names and
// whole-file reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kwel::core::utils {

// $HOME, or "" when HOME is unset.
std::string get_home_dir();
// $HOME + "/Desktop", or "" when HOME is unset.
std::string get_desktop_dir();
// Folder of the running executable; empty when its path does not fit 1024 bytes or cannot be read.
std::string get_executable_dir();
// The host name (at most 255 bytes); empty when the query fails.
std::string get_machine_name();

// "%.02lf %s" of the size in B (up to 1024), KB, MB, GB or TB, in the string ring.
const char* human_size(uint64_t bytes);

// Local-time date texts of now.
std::string get_timestamp();                     // "%Y-%m-%d"
std::string get_year_str();                      // "%Y"
std::string get_future_timestamp(int days);      // "%Y-%m-%d" of now + days
std::string get_past_timestamp(int days);        // "%Y-%m-%d" of now - days
std::string get_timestamp_with_time();           // "%Y-%m-%d-%H%M%S"
std::string get_timestamp_only_time();           // "%H:%M:%S"
std::string get_timestamp_only_time_no_colon();  // "%H%M%S"

// "%Y-%m-%d" read as local midnight; fields that were not read stay zero.
std::chrono::system_clock::time_point string_to_timepoint(const std::string& text);
// The time point's whole seconds in UTC through `format`; "%H:%M:%S.%f" gives "%H:%M:%S" and milliseconds.
std::string timepoint_to_string(std::chrono::system_clock::time_point time, const std::string& format);

// Seconds since an arbitrary start on the raw monotonic clock (not advanced while the machine sleeps).
double get_wall_clock();
bool init_clock();

// A random version-4 UUID in lower-case hexadecimal, 36 characters.
std::string new_guid();
// A unique name "xxxx-xxxx-xxxx-xxxx" in the temporary folder; the file is not created. Raises
// boost::filesystem::filesystem_error when there is no temporary folder.
std::string temp_filename();

// Inserts the bytes of the regular file at `path` before the vector's content and returns their count;
// a file that cannot be read (missing, not regular, above 256 MiB) gives -1, a log line, and leaves the
// vector unchanged.
int64_t read_file(const char* path, std::vector<uint8_t>& data);

}  // namespace kwel::core::utils
