// Copies a bundle folder file by file: a kernel copy offload where the file systems allow it, plain reads
// and writes where they refuse it (another file system, no support).
#pragma once

#include <string>

namespace qel {

// Why a copy stopped: the errno value of the failed call and a text naming the call and its path.
struct copy_error {
    int number = 0;
    std::string text;
    explicit operator bool() const { return number != 0; }
};

// Copies `source` (a folder with everything inside it, or a file) to the entry `target_name` of the folder
// `target_dirfd`, which must not exist; the copy is made through descriptors that never follow a link.
// Symbolic links inside the source are followed and copied as what they name, modes are kept without the
// set-id bits. Anything but folders and regular files (a device, a FIFO, a socket, a loop of links) is
// refused. On failure the partial target is left for the caller to remove. Error texts name the target as
// `target_path`.
copy_error copy_tree(const std::string& source, int target_dirfd, const std::string& target_name,
                     const std::string& target_path);

}  // namespace qel
