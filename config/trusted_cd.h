// The shell form of the install-folder rule for privileged commands: move into the folder one name at a time
// from "/", checking each folder and following only root's links, then work only with names relative to it.
#pragma once

#include <string>

namespace qel {

// The exit status of a privileged command that met another user's link, or a folder that users other than
// root may change, on the way to its folder.
inline constexpr int folder_refused_status = 77;

enum class missing_folder {
    create,  // make it (an install)
    done,    // end the command with success: there is nothing to change (a removal)
};

// Shell steps that end in `folder` (absolute), joined with "&&" to what follows: from "/" each name is
// entered only when it is a folder owned by root, and each folder entered must be writable by no group and
// no other user; a sticky folder may be passed through, as root's entry in it cannot be renamed by others,
// but the last folder may not be sticky-writable. A link is followed only when root owns it: its target's
// names go in front of those still to walk, from "/" when it is absolute (at most
// kwel::fs::k_max_trusted_links links, else the command fails). Another user's link or a refused folder ends
// the command with folder_refused_status. The rule is that of kwel::fs::open_trusted_folder; the names are
// read at run time and every one is used as "./name".
std::string trusted_cd_step(const std::string& folder, missing_folder missing);

}  // namespace qel
