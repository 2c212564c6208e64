// The process-wide install root and the resolution of absolute paths under it.
#include "config/install_root.h"

namespace qel {
namespace {

std::string& root_text() {
    static std::string root = "/";
    return root;
}

}  // namespace

void set_install_root(const std::string& root) {
    std::string text = root.empty() ? std::string("/") : root;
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
