// The installer's link and privileged steps, shared by the plug-in rows and the viewer link.
#pragma once

#include <string>

namespace qel::install_steps {

bool try_symlink(const std::string& source, const std::string& destination);
// Copies the bundle into staging_path(destination), then swaps it into place; the installed bundle stays
// whole until the new copy is complete and is kept when anything fails (the reason is logged). Leftovers of
// an interrupted install are cleared first.
bool copy_install(const std::string& source, const std::string& destination);
// The new copy being made beside the destination, and the old bundle set aside while the new one moves in.
std::string staging_path(const std::string& destination);
std::string set_aside_path(const std::string& destination);
// The privileged steps. With `take_lock` the command itself takes the destination's lock (install_lock.h)
// before it changes anything, for a caller that could not; a caller that holds the lock leaves it false.
bool privileged_symlink(const std::string& source, const std::string& destination, bool take_lock = false);
bool privileged_copy(const std::string& source, const std::string& destination, bool take_lock);
bool privileged_remove(const std::string& path, bool take_lock = false);
bool is_symlink(const std::string& path);
bool symlink_points_to(const std::string& link, const std::string& expected_target);
bool make_symlink(const std::string& target, const std::string& link);
enum class presence { absent, present, error };
// Existence following links; a dangling link is absent. Errors other than "not found" give `error`.
presence test_presence(const std::string& path);
// The same as a bool; an error is logged and counts as absent.
bool exists_logged(const std::string& path);

}  // namespace qel::install_steps
