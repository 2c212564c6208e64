// Whole text files read and written as strings.
#pragma once

#include <cstdint>
#include <string>

namespace kwel::core::string_utils {

// Whole regular files of at most 64 MiB; empty when the file cannot be read or is refused.
constexpr uint64_t k_max_loaded_file = uint64_t{64} << 20;
std::string load_file(const std::string& path);
// Replaces the file atomically; false (and the old file untouched) when it cannot be written.
bool save_file(const std::string& content, const std::string& path);

}  // namespace kwel::core::string_utils
