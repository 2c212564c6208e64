// Careful file I/O for outside files: bounded reads of regular files only, and atomic replacement.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kwel::fs {

struct read_limits {
    size_t max_bytes = 64u << 20;  // larger files are refused, never truncated
    bool no_follow = false;        // refuse a symbolic link as the last path component
    bool owned_by_user = false;    // refuse a file that the effective user does not own
};

// Reads a whole regular file into `out`. FIFOs, devices, folders and files above the limit are refused
// without blocking; on failure `out` is left unchanged and `error` (when given) says why.
bool read_regular_file(const std::string& path, std::string& out, const read_limits& limits = {},
                       std::string* error = nullptr);

struct write_options {
    mode_t mode = 0644;       // of the new file, before the umask unless exact_mode
    bool exact_mode = false;  // apply mode exactly (e.g. 0600 for private files)
    bool no_follow = false;   // a symbolic link at the path is replaced itself, never written through
};

// Replaces `path` with `data` atomically: writes a unique temporary file in the same folder, flushes it
// and renames it over the target. Only regular files are replaced; a symbolic link keeps pointing where
// it did and the file it names is replaced, unless `no_follow`. On failure the old file is untouched, the
// temporary file is removed and `error` (when given) says why.
bool write_file_atomic(const std::string& path, const void* data, size_t size, const write_options& options,
                       std::string* error = nullptr);
inline bool write_file_atomic(const std::string& path, const void* data, size_t size, mode_t mode = 0644,
                              bool exact_mode = false, std::string* error = nullptr) {
    return write_file_atomic(path, data, size, write_options{mode, exact_mode, false}, error);
}
inline bool write_file_atomic(const std::string& path, const std::string& data, mode_t mode = 0644,
                              bool exact_mode = false, std::string* error = nullptr) {
    return write_file_atomic(path, data.data(), data.size(), write_options{mode, exact_mode, false}, error);
}

}  // namespace kwel::fs
