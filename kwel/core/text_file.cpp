// Whole text files: bounded reads of regular files and atomic replacement.
#include "kwel/core/text_file.h"

#include "kwel/fs/safe_file.h"

namespace kwel::core::string_utils {

std::string load_file(const std::string& path) {
    // Only regular files of sane size: a FIFO would block the caller, /dev/zero would never end.
    std::string content;
    kwel::fs::read_regular_file(path, content, {k_max_loaded_file});
    return content;
}

bool save_file(const std::string& content, const std::string& path) {
    // Through a temporary file: a failed write leaves the old file as it was.
    return kwel::fs::write_file_atomic(path, content);
}

}  // namespace kwel::core::string_utils
