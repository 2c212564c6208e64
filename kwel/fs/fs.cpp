// Path and file-system functions on Boost.Filesystem (version 3 path rules, error-code forms).
#include "kwel/fs/fs.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <vector>

namespace kwel::fs {

namespace bfs = boost::filesystem;

namespace {
// A path ends at its first NUL character.
bfs::path to_path(const std::string& text) {
    return bfs::path(text.c_str());
}

// Puts one slash between parts where neither side has one, and skips empty parts after the first.
// An empty start gets no slash, so "" and "b" give the relative "b". A later part with a leading
// slash is appended, not taken as a new root: "a" and "/b" give "a/b". The list must hold at least
// one part.
std::string join(std::initializer_list<const std::string*> parts) {
    auto it = parts.begin();
    std::string result = **it;
    for (++it; it != parts.end(); ++it) {
        const std::string& part = **it;
        if (part.empty()) continue;
        if (part.front() != '/' && !result.empty() && result.back() != '/') result += '/';
        result += part;
    }
    return result;
}
}  // namespace

std::string parent_path(const std::string& path) {
    return to_path(path).parent_path().string();
}
std::string filename(const std::string& path) {
    return to_path(path).filename().string();
}
std::string stem(const std::string& path) {
    return to_path(path).stem().string();
}
std::string extension(const std::string& path) {
    return to_path(path).extension().string();
}

std::string change_extension(const std::string& path, const std::string& new_extension) {
    // Cut at the first NUL, as to_path does, so that the extension's length is measured on the
    // same text it is removed from.
    std::string result = path.c_str();
    // The extension is the tail of the text, so shortening by its length leaves the folder part as
    // written: "a/b.txt" with "md" becomes "a/b.", then "a/b.md".
    result.resize(result.size() - extension(result).size());
    if (!new_extension.empty()) {
        if (new_extension.front() != '.') result += '.';
        result += new_extension;
    }
    return result;
}

std::string combine(const std::string& a, const std::string& b) {
    return join({&a, &b});
}
std::string combine(const std::string& a, const std::string& b, const std::string& c) {
    return join({&a, &b, &c});
}
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return join({&a, &b, &c, &d});
}
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
    return join({&a, &b, &c, &d, &e});
}
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e, const std::string& f) {
    return join({&a, &b, &c, &d, &e, &f});
}

bool exists(const std::string& path) {
    return bfs::exists(to_path(path));
}
int64_t last_write_time(const std::string& path) {
    return bfs::last_write_time(to_path(path));
}
std::string get_temp_dir() {
    return bfs::temp_directory_path().string();
}

bool is_regular_file(const std::string& path) {
    boost::system::error_code ec;
    // A failed query yields false through the error code, so "not there" and "could not look" are
    // the same to the caller.
    return bfs::is_regular_file(to_path(path), ec);
}

bool is_directory(const std::string& path) {
    boost::system::error_code ec;
    return bfs::is_directory(to_path(path), ec);
}

bool is_symlink(const std::string& path) {
    boost::system::error_code ec;
    return bfs::is_symlink(to_path(path), ec);
}

bool create_directory(const std::string& path) {
    boost::system::error_code ec;
    bfs::create_directory(to_path(path), ec);
    // The call's own result is false for a folder that already exists, so success is judged by the
    // error code and by a folder being there afterwards.
    return !ec && is_directory(path);
}

bool create_directories(const std::string& path) {
    boost::system::error_code ec;
    bfs::create_directories(to_path(path), ec);
    return !ec;
}

bool create_parent_directories(const std::string& path) {
    const auto parent = parent_path(path);
    // A bare file name has an empty parent and needs no folder; passing the empty path on would be
    // an error.
    return parent.empty() || create_directories(parent);
}

bool create_symlink(const std::string& target, const std::string& link) {
    boost::system::error_code ec;
    // The target is stored as text and need not exist. A relative one is later resolved from the
    // link's folder, not from the current directory.
    bfs::create_symlink(to_path(target), to_path(link), ec);
    return !ec;
}

bool remove(const std::string& path) {
    boost::system::error_code ec;
    // The boolean result only says whether something was deleted, so it is ignored in favour of
    // the error code.
    bfs::remove(to_path(path), ec);
    return !ec;
}

bool remove_all(const std::string& path) {
    boost::system::error_code ec;
    bfs::remove_all(to_path(path), ec);
    return !ec;
}

bool rename(const std::string& from, const std::string& to) {
    boost::system::error_code ec;
    // POSIX rename replaces an existing target file in one step, but fails when the two paths lie
    // on different file systems.
    bfs::rename(to_path(from), to_path(to), ec);
    return !ec;
}

bool rename_with_overwrite(const std::string& from, const std::string& to) {
    // Plain rename already overwrites on POSIX, so nothing has to be removed first.
    return rename(from, to);
}

bool copy_file(const std::string& from, const std::string& to, bool overwrite) {
    boost::system::error_code ec;
    bfs::copy_file(to_path(from), to_path(to),
                   overwrite ? bfs::copy_options::overwrite_existing : bfs::copy_options::none, ec);
    return !ec;
}

bool copy(const std::string& from, const std::string& to, bool /*flag*/) {
    boost::system::error_code ec;
    bfs::copy(to_path(from), to_path(to), ec);
    return !ec;
}

void enum_dir(const std::string& dir, const std::function<void(const std::string&)>& callback, bool sorted) {
    std::vector<std::string> entries;
    boost::system::error_code ec;
    // All entries are collected before the first callback, so a callback may add or delete files
    // in the folder without disturbing the iteration. A read error ends the loop, and the entries
    // found so far are still reported.
    for (bfs::directory_iterator it(to_path(dir), ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path().string());
    if (sorted) std::sort(entries.begin(), entries.end());
    if (!callback) return;
    for (const auto& entry : entries) callback(entry);
}

bool has_subfolders(const std::string& dir, const char* excluded_name) {
    bool found = false;
    // Null becomes the empty string, which no entry's name equals, so nothing is excluded.
    const std::string excluded = excluded_name ? excluded_name : "";
    enum_dir(
        dir, [&](const std::string& entry) { found |= is_directory(entry) && filename(entry) != excluded; },
        false);
    return found;
}

std::string canonical_if_exists(const std::string& path) {
    // exists follows symlinks, so a link whose target is gone also gives an empty result.
    if (path.empty() || !exists(path)) return {};
    boost::system::error_code ec;
    // A relative path is resolved against the current directory.
    const auto base = bfs::current_path(ec);
    if (ec) return {};
    const auto resolved = bfs::canonical(to_path(path), base, ec);
    return ec ? std::string{} : resolved.string();
}

}  // namespace kwel::fs
