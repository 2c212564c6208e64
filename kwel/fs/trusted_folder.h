// Folders that no user but root may change, opened from "/" down without following links, so that work
// done relative to the folder cannot be redirected by another user.
#pragma once

#include <string>
#include <vector>

#include "kwel/fs/unique_fd.h"

namespace kwel::fs {

struct trusted_folder {
    unique_fd fd;         // the folder (an O_PATH descriptor); empty when the walk stopped
    std::string folder;   // where it stopped: the refused folder, or the one that could not be opened or made
    std::string refusal;  // why that folder is refused ("owned by uid 1000", "writable by other users", ...)
    int error = 0;        // else the errno value of the failed open or mkdir (ENOENT: missing)
};

// The names of the path from "/" down, without empty ones (doubled or trailing separators).
std::vector<std::string> path_names(const std::string& path);

// Opens the absolute folder `path` one name at a time from "/", never following a link, and checks each
// folder by the status of what was opened: owned by root, and writable neither by other users nor by a group
// other than root's. A sticky folder may be passed through whatever its write rights (no one else may rename
// or remove root's entry below it), but not written in. With `create`, missing folders are made (mode 0755)
// and checked like the others. A link or a refused folder on the way stops the walk with `refusal` set.
trusted_folder open_trusted_folder(const std::string& path, bool create);

}  // namespace kwel::fs
