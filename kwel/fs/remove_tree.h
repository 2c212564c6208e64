// Removal of a folder tree that never follows a link, even one swapped in while the removal runs.
#pragma once

#include <string>

namespace kwel::fs {

// Removes the entry `name` of the folder `dirfd` with everything inside it. Folders are opened with
// O_NOFOLLOW | O_DIRECTORY and emptied through their own descriptor, so that a link met at any depth, or put
// in place of a folder between two steps, is removed itself and never walked into. True when the entry is
// gone (or was not there); else false with `error` naming the failed call and the path, which begins with
// `shown_as` (the entry's full path, for messages; `name` when empty).
bool remove_tree_at(int dirfd, const std::string& name, std::string* error = nullptr,
                    const std::string& shown_as = {});

}  // namespace kwel::fs
