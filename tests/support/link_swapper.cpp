// The exchange loops: two names, or a folder and a link with what a removal took away planted again.
#include "tests/support/link_swapper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

namespace test_support {
namespace {

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(listing);
    }
    return names;
}

// The planted folder and link, made again where a removal took them: when the removal took the link in the
// folder's place, the folder (at the link's name since the last exchange) moves back. False on an unexpected
// failure.
bool plant(const std::string& path, const std::string& link, const std::string& target,
           const std::vector<std::string>& names) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (::lstat(link.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (::rename(link.c_str(), path.c_str()) != 0) return false;
        } else {
            // Filled under another name first, so that the folder appears whole.
            const auto filling = path + ".filling";
            // Open to everyone, so that any user's removal may empty it.
            if ((::mkdir(filling.c_str(), 0777) != 0 && errno != EEXIST) ||
                ::chmod(filling.c_str(), 0777) != 0)
                return false;
            for (const auto& name : names) {
                const int fd = ::open((filling + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                if (fd >= 0) ::close(fd);
            }
            if (::rename(filling.c_str(), path.c_str()) != 0) return false;
        }
    }
    if (::lstat(link.c_str(), &info) != 0 && ::symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST)
        return false;
    return true;
}

}  // namespace

int swap_folder_with_link(const std::string& folder, const std::string& name, const std::string& target,
                          std::atomic<long>* exchanges) {
    const auto names = entries_of(target);
    const auto path = folder + "/" + name;
    const auto link = path + ".link";
    for (;;) {
        if (!plant(path, link, target, names)) return errno;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
            exchanges->fetch_add(1);
        else if (errno != ENOENT)
            return errno;
    }
}

int exchange_for_ever(const std::string& first, const std::string& second, std::atomic<long>* exchanges) {
    while (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
        exchanges->fetch_add(1);
    return errno;
}

shared_counter::shared_counter() {
    void* memory =
        ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    m_count = new (memory) std::atomic<long>(0);
}

shared_counter::~shared_counter() {
    ::munmap(m_count, sizeof(std::atomic<long>));
}

}  // namespace test_support
