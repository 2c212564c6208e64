// Path and file-system functions: paths are strings under Boost.Filesystem's version 3 rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kwel::fs {

// Text operations; they touch no file system.
std::string parent_path(const std::string& path);
// "a/b.txt" gives "b.txt"; a path ending in a slash, such as "a/", gives ".".
std::string filename(const std::string& path);
// Cuts only the last extension: "a.tar.gz" gives "a.tar".
std::string stem(const std::string& path);
// Includes the dot. A leading dot counts under these rules, so ".profile" is all extension and has
// an empty stem.
std::string extension(const std::string& path);
// The new extension may come with or without its dot; an empty one just removes the old.
std::string change_extension(const std::string& path, const std::string& new_extension);
std::string combine(const std::string& a, const std::string& b);
std::string combine(const std::string& a, const std::string& b, const std::string& c);
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e);
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e, const std::string& f);

// These three raise boost::filesystem::filesystem_error (exists: for anything but "not found").
bool exists(const std::string& path);
// Seconds since the Unix epoch.
int64_t last_write_time(const std::string& path);
std::string get_temp_dir();

// The rest report failure as false or an empty value.
bool is_regular_file(const std::string& path);
// Follows symlinks, so a link to a folder counts; is_symlink looks at the link itself.
bool is_directory(const std::string& path);
bool is_symlink(const std::string& path);
// Creates one level only, so the parent must exist; true when the folder is already there.
bool create_directory(const std::string& path);
bool create_directories(const std::string& path);
bool create_parent_directories(const std::string& path);
bool create_symlink(const std::string& target, const std::string& link);
// True also when there was nothing to remove; a folder must be empty.
bool remove(const std::string& path);
bool remove_all(const std::string& path);
bool rename(const std::string& from, const std::string& to);
bool rename_with_overwrite(const std::string& from, const std::string& to);
// Without overwrite, an existing target makes this false.
bool copy_file(const std::string& from, const std::string& to, bool overwrite);
bool copy(const std::string& from, const std::string& to, bool flag);
// The callback gets each entry with dir in front, not the bare name, and subfolders are not
// entered.
void enum_dir(const std::string& dir, const std::function<void(const std::string&)>& callback, bool sorted);
bool has_subfolders(const std::string& dir, const char* excluded_name);
std::string canonical_if_exists(const std::string& path);

}  // namespace kwel::fs
