// The installer's link and privileged steps, shared by the plug-in rows and the viewer link.
#pragma once

#include <string>

namespace qel {
class install_folder;
}

namespace qel::install_steps {

// The link folder.destination() to `source`, made in the open folder.
bool try_symlink(const std::string& source, const install_folder& folder);
// Copies the bundle into a new copy beside the destination, then swaps it into place; the installed bundle
// stays whole until the new copy is complete and is kept when anything fails (the reason is logged).
// Leftovers of an interrupted install are cleared first. Everything happens inside the open folder.
bool copy_install(const std::string& source, const install_folder& folder);
// Removes the destination inside the open folder, never following a link; a failure is logged.
bool remove_destination(const install_folder& folder);
// The privileged steps: the command moves into the destination's folder through folders only root may
// change (trusted_cd.h) and then works only with names inside it. With `take_lock` the command itself takes
// the destination's lock (install_lock.h) before it changes anything, for a caller that could not; a caller
// that holds the lock leaves it false.
bool privileged_symlink(const std::string& source, const std::string& destination, bool take_lock = false);
bool privileged_copy(const std::string& source, const std::string& destination, bool take_lock);
bool privileged_remove(const std::string& path, bool take_lock = false);
bool is_symlink(const std::string& path);
bool symlink_points_to(const std::string& link, const std::string& expected_target);
enum class presence { absent, present, error };
// Existence following links; a dangling link is absent. Errors other than "not found" give `error`.
presence test_presence(const std::string& path);
// The same as a bool; an error is logged and counts as absent.
bool exists_logged(const std::string& path);

}  // namespace qel::install_steps
