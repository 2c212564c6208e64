// Thread naming: the full name for logs, a distinct name of at most 15 bytes for the OS.
#include <pthread.h>

#include <string_view>
#include <utility>

#include "kwel/core/thread_name.h"

namespace kwel::core::utils {

namespace {
constexpr std::size_t k_os_name_limit = 15;

// Short OS names of the long-lived threads whose full names do not fit.
constexpr std::pair<std::string_view, std::string_view> k_short_names[] = {
    {"task_manager::worker", "task_mgr_worker"},
    {"client_zmq::runner", "zmq_runner"},
    {"client_zmq::watchdog", "zmq_watchdog"},
    {"kwel::system::texture_uploader", "tex_uploader"},
    {"kwel::system::texture_downloader", "tex_downloader"},
    {"memcpy_mt::worker", "memcpy_worker"},
    {"memcpy_mt_sse2::worker", "memcpy_sse2_wkr"},
};

thread_local std::string t_thread_name;
}  // namespace

std::string os_thread_name(const std::string& name) {
    if (name.size() <= k_os_name_limit) return name;
    for (const auto& [full, short_name] : k_short_names)
        if (full == name) return std::string(short_name);
    std::size_t cut = k_os_name_limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

int set_thread_name(const char* name) {
    t_thread_name = name ? name : "";
    return pthread_setname_np(pthread_self(), os_thread_name(t_thread_name).c_str());
}

const std::string& current_thread_name() {
    return t_thread_name;
}

}  // namespace kwel::core::utils
