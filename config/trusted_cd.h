// The shell form of the install-folder rule for privileged commands: move into the folder one name at a time
// from "/", checking each folder, then work only with names relative to it.
#pragma once

#include <string>

namespace qel {

// The exit status of a privileged command that met a link, or a folder that users other than root may
// change, on the way to its folder.
inline constexpr int folder_refused_status = 77;

enum class missing_folder {
    create,  // make it (an install)
    done,    // end the command with success: there is nothing to change (a removal)
};

// Shell steps joined with "&&" that end in `folder` (absolute): from "/" each name is entered only when it is
// a folder owned by root and not a link, and each folder entered must be writable neither by other users nor
// by a group other than root's; a sticky folder may be passed through, as root's entry in it cannot be
// renamed by others. The last folder must not be sticky-writable either. Any other folder ends the command
// with folder_refused_status. Every name is quoted and begins with "./".
std::string trusted_cd_step(const std::string& folder, missing_folder missing);

}  // namespace qel
