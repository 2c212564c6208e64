// The folder that holds a destination, opened once for a whole install, update or removal: every change is
// made relative to this descriptor, so that what was checked is what is changed.
#pragma once

#include <string>

#include "kwel/fs/unique_fd.h"

namespace qel {

class install_folder {
public:
    enum class state {
        open,     // fd() is the folder
        refused,  // run as root, a folder or link on the way is another user's to change (logged); change
                  // nothing
        failed,   // missing, closed to this user or not a folder: error() says which
    };

    // Opens the folder of `destination`; with `create`, makes it and its missing ancestors first. Run as
    // root, the folder is reached from "/" down only through folders no other user may change, following only
    // root's own links (kwel/fs/trusted_folder.h); other users open it as its path names it.
    install_folder(const std::string& destination, bool create);

    state status() const { return m_state; }
    bool is_open() const { return m_state == state::open; }
    int fd() const { return m_fd.get(); }
    int error() const { return m_error; }
    const std::string& destination() const { return m_destination; }
    // The destination's name inside the folder.
    const std::string& name() const { return m_name; }
    // The path of another entry of the folder, for log lines.
    std::string path_of(const std::string& entry) const;

private:
    std::string m_destination;
    std::string m_folder;
    std::string m_name;
    kwel::fs::unique_fd m_fd;
    state m_state = state::failed;
    int m_error = 0;
};

// Logs that a privileged command found a folder on the way to `destination` that users other than root may
// change, naming the folder and the reason where this process can see them.
void log_privileged_folder_refusal(const std::string& destination);

}  // namespace qel
