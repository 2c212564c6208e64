// Linux meaning of the platform queries: /proc and sysconf for CPU and memory, systemd-inhibit for sleep.
#include "kwel/system/platform_info.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "kwel/core/logger.h"
#include "kwel/core/thread_name.h"

extern char** environ;

namespace kwel::system {

int human_size(uint64_t bytes, char* buffer, std::size_t size) {
    static const char* const suffix[] = {"B", "KB", "MB", "GB", "TB"};
    double value;
    int unit;
    if (bytes <= 1024ull) {
        value = static_cast<double>(bytes);
        unit = 0;
    } else if (bytes < (1ull << 20)) {
        value = static_cast<double>(bytes) / 1024.0;
        unit = 1;
    } else if (bytes < (1ull << 30)) {
        value = static_cast<double>(bytes >> 10) / 1024.0;
        unit = 2;
    } else if (bytes < (1ull << 40)) {
        value = static_cast<double>(bytes >> 20) / 1024.0;
        unit = 3;
    } else {
        value = static_cast<double>(bytes >> 30) / 1024.0;
        unit = 4;
    }
    return std::snprintf(buffer, size, "%.02lf %s", value, suffix[unit]);
}

int system_information_mem_mac(char* buffer, std::size_t size) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const uint64_t bytes = pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * page_size : 0;
    char text[64];
    human_size(bytes, text, sizeof(text));
    return std::snprintf(buffer, size, "%s", text);
}

std::string parse_brand_name(const std::string& brand) {
    std::string result;
    std::size_t pos = 0;
    while (pos <= brand.size()) {
        std::size_t end = pos;
        while (end < brand.size() && std::isalnum(static_cast<unsigned char>(brand[end]))) ++end;
        const std::string piece = brand.substr(pos, end - pos);
        pos = end + 1;
        if (piece == "CPU") break;
        if (piece.empty()) continue;
        std::string lower;
        for (char c : piece) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "r" || lower == "tm") continue;
        if (std::isdigit(static_cast<unsigned char>(piece[0]))) continue;
        if (!result.empty()) result += ' ';
        result += piece;
    }
    return result;
}

int system_information_cpu_mac(char* buffer, std::size_t size) {
    // The kernel's "model name" line is the counterpart of the brand string.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string brand;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon != std::string::npos) brand = line.substr(colon + 1);
        break;
    }
    return std::snprintf(buffer, size, "%s", parse_brand_name(brand).c_str());
}

void set_thread_name(const char* name) {
    kwel::core::utils::set_thread_name(name);
}

namespace {

// An inhibitor lock is held by a systemd-inhibit child for as long as its stdin pipe stays open.
struct sleep_inhibitor {
    pid_t pid = 0;
    int pipe_fd = -1;
};

sleep_inhibitor g_system_inhibitor;
sleep_inhibitor g_display_inhibitor;

// Returns 0 on success, else the error code.
int hold_inhibitor(sleep_inhibitor& inhibitor, const char* what) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string what_arg = std::string("--what=") + what;
    char* argv[] = {const_cast<char*>("systemd-inhibit"),
                    what_arg.data(),
                    const_cast<char*>("--who=kwel"),
                    const_cast<char*>("--why=Kwel Zorvex active"),
                    const_cast<char*>("--mode=block"),
                    const_cast<char*>("cat"),
                    nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "systemd-inhibit", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return rc;
    }
    inhibitor.pid = pid;
    inhibitor.pipe_fd = fds[1];
    return 0;
}

void release_inhibitor(sleep_inhibitor& inhibitor) {
    if (inhibitor.pid == 0) return;
    close(inhibitor.pipe_fd);  // the child reads end-of-file, ends, and the lock goes with it
    int status = 0;
    while (waitpid(inhibitor.pid, &status, 0) < 0 && errno == EINTR) {
    }
    inhibitor = {};
}

}  // namespace

void set_prevent_system_sleep(bool on) {
    if (!on) {
        release_inhibitor(g_display_inhibitor);
        release_inhibitor(g_system_inhibitor);
        return;
    }
    if (g_system_inhibitor.pid == 0) {
        if (const int rc = hold_inhibitor(g_system_inhibitor, "sleep"))
            kwel::core::log()->warn("Failed to create system sleep assertion: {}", rc);
    }
    if (g_display_inhibitor.pid == 0) {
        if (const int rc = hold_inhibitor(g_display_inhibitor, "idle"))
            kwel::core::log()->warn("Failed to create display sleep assertion: {}", rc);
    }
}

bool is_preventing_system_sleep() {
    return g_system_inhibitor.pid != 0 && g_display_inhibitor.pid != 0;
}

namespace info {

const char* cpu() {
    static char buffer[128];
    system_information_cpu_mac(buffer, sizeof(buffer));
    return buffer;
}

const char* memory() {
    static char buffer[128];
    system_information_mem_mac(buffer, sizeof(buffer));
    return buffer;
}

}  // namespace info

}  // namespace kwel::system
