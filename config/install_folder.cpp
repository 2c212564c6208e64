// Opening the install folder: the checked walk for root, the plain path for other users.
#include "config/install_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>

#include "kwel/core/logger.h"
#include "kwel/fs/trusted_folder.h"

namespace bfs = boost::filesystem;

namespace qel {
namespace {

void log_folder_refused(const std::string& folder, const std::string& reason,
                        const std::string& destination) {
    kwel::core::log()->error("Folder {} refused ({}); {} not changed", folder, reason, destination);
}

// Whether installs check the folders they act through: only root's do.
bool checks_install_folders() {
    return ::geteuid() == 0;
}

}  // namespace

install_folder::install_folder(const std::string& destination, bool create) : m_destination(destination) {
    const bfs::path path(destination);
    m_folder = path.parent_path().string();
    m_name = path.filename().string();
    if (checks_install_folders()) {
        auto walk = kwel::fs::open_trusted_folder(m_folder, create);
        if (!walk.refusal.empty()) {
            log_folder_refused(walk.folder, walk.refusal, destination);
            m_state = state::refused;
            return;
        }
        m_fd = std::move(walk.fd);
        m_error = walk.error;
    } else {
        if (create) {
            boost::system::error_code ignored;  // as far as the user may; the open says what is missing
            bfs::create_directories(m_folder, ignored);
        }
        m_fd.reset(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd) m_error = errno;
    }
    if (m_fd) m_state = state::open;
}

std::string install_folder::path_of(const std::string& entry) const {
    return (bfs::path(m_folder) / entry).string();
}

void log_privileged_folder_refusal(const std::string& destination) {
    const auto walk = kwel::fs::open_trusted_folder(bfs::path(destination).parent_path().string(), false);
    if (!walk.refusal.empty())
        log_folder_refused(walk.folder, walk.refusal, destination);
    else
        log_folder_refused("on the way to " + destination, "users other than root may change it",
                           destination);
}

}  // namespace qel
