// The process-wide install root and the resolution of absolute paths under it.
#include "config/install_root.h"

#include <boost/filesystem.hpp>

#include "kwel/core/logger.h"

namespace qel {
namespace {

std::string& root_text() {
    static std::string root = "/";
    return root;
}

}  // namespace

void set_install_root(const std::string& root) {
    std::string text = root.empty() ? std::string("/") : root;
    // Relative to the current folder, not to the folder a privileged command starts in (root's home).
    if (text.front() != '/') {
        boost::system::error_code ec;
        const auto here = boost::filesystem::current_path(ec);
        if (ec)
            kwel::core::log()->error("Install root \"{}\" kept relative: {}", text, ec.message());
        else
            text = (here / text).string();
    }
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    root_text() = text;
}

const std::string& install_root() {
    return root_text();
}

std::string under_install_root(const std::string& path) {
    const auto& root = root_text();
    if (root == "/") return path;
    return path.empty() || path.front() != '/' ? root + "/" + path : root + path;
}

}  // namespace qel
