// Socket-file paths and endpoint texts of the ZeroMQ publisher and subscriber.
#include "kwel/network/zmq_utils.h"

#include <sys/un.h>

#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"

namespace kwel::network::zmq_utils {

namespace {
constexpr std::size_t k_max_ipc_path = sizeof(sockaddr_un::sun_path) - 1;
constexpr std::size_t k_max_ring_text = kwel::core::string_utils::k_slot_size - 1;
}  // namespace

std::string id_to_ipc(const char* id) {
    return kwel::core::string_utils::string_format_to("/tmp/zorvex_ipc_{}", id ? id : "");
}

std::string endpoint(bool ipc, const char* id) {
    using kwel::core::string_utils::string_format_to;
    const std::string name = id ? id : "";
    // The identifier names a file in /tmp: it must not reach into another folder.
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        kwel::core::log()->error("zmq_utils: identifier refused: \"{}\" holds '/' or '..'", name);
        return {};
    }
    if (ipc) {
        // The ring cuts at 1023 characters, so measure the path itself before trusting the formatted text.
        const std::size_t path_length = std::string("/tmp/zorvex_ipc_").size() + name.size();
        if (path_length > k_max_ipc_path) {
            kwel::core::log()->error("zmq_utils: identifier refused: ipc path of {} bytes exceeds {}",
                                     path_length, k_max_ipc_path);
            return {};
        }
        return string_format_to("ipc://{}", id_to_ipc(name.c_str()));
    }
    const std::string text = "tcp://localhost:" + name;
    if (text.size() > k_max_ring_text) {
        kwel::core::log()->error("zmq_utils: identifier refused: endpoint of {} bytes exceeds {}",
                                 text.size(), k_max_ring_text);
        return {};
    }
    return string_format_to("tcp://localhost:{}", name);
}

}  // namespace kwel::network::zmq_utils
