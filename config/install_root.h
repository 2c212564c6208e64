// The install root: every absolute path the installer writes is resolved under it (default "/").
#pragma once

#include <string>

namespace qel {

// Sets the root for the rest of the process; an empty text means "/", a relative one is taken from the
// current folder.
void set_install_root(const std::string& root);
const std::string& install_root();
// `path` (absolute) under the install root; unchanged when the root is "/".
std::string under_install_root(const std::string& path);

}  // namespace qel
