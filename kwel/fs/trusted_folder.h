// Folders that no user but root may change, opened from "/" down one name at a time, so that work done
// relative to the folder cannot be redirected by another user.
#pragma once

#include <string>
#include <vector>

#include "kwel/fs/unique_fd.h"

namespace kwel::fs {

struct trusted_folder {
    unique_fd fd;         // the folder (an O_PATH descriptor); empty when the walk stopped
    std::string folder;   // where it stopped: the refused folder or link, or the one that could not be opened
                          // or made; once opened, the folder's own path (a link's target replaces the link)
    std::string refusal;  // why that folder is refused ("owned by uid 1000", "writable by other users", ...)
    int error = 0;        // else the errno value of the failed step (ENOENT: missing; ELOOP: too many links)
};

// Links followed on the way to one folder, as many as the kernel follows in one path.
inline constexpr int k_max_trusted_links = 40;

// The names of the path from "/" down, without empty ones (doubled or trailing separators).
std::vector<std::string> path_names(const std::string& path);

// Opens the absolute folder `path` one name at a time from "/" and checks each folder by the status of what
// was opened: owned by root, and writable by no group and no other user, whatever the group (the group bits
// carry an ACL's mask, so an ACL that grants write shows there). A sticky folder may be passed through
// whatever its write rights (no one else may rename or remove root's entry below it), but not written in.
// A link on the way is followed only when root owns it (its folder has passed): its target is walked by the
// same rule, from "/" when absolute and from the link's folder when relative, one link at a time and at most
// k_max_trusted_links of them; ".." is the parent of the folder reached, checked like any other. With
// `create`, missing folders are made (mode 0755) and checked like the others. Another user's link or a
// refused folder stops the walk with `refusal` set.
trusted_folder open_trusted_folder(const std::string& path, bool create);

}  // namespace kwel::fs
