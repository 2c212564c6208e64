// The runtime's start-up record and its process-wide globals record (device, queue, compute flag).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>

namespace MTL {
class Device;
class CommandQueue;
}  // namespace MTL

namespace kwel::system {

struct system_desc {
    const char* log_path = nullptr;
    std::int32_t log_level = 0;
    bool enable_compute = false;
    bool reserved_flag = false;
    std::function<void()> on_uploader_thread_start;
    std::function<void()> on_downloader_thread_start;
    std::function<void()> reserved_callbacks[2];
    MTL::Device* metal_device = nullptr;
    MTL::CommandQueue* command_queue = nullptr;
    bool gpu_capture = false;
    pthread_t main_thread{};
    bool high_priority = false;
};

// Process-wide state, mostly the Metal back end's; reached through get_globals.
struct system_globals_context {
    pthread_t main_thread{};
    MTL::Device* device = nullptr;
    MTL::CommandQueue* command_queue = nullptr;
    bool compute_enabled = false;
};

// The globals record in use (the process's own unless a module attached to another's).
system_globals_context* get_globals();
// The process's own globals record.
system_globals_context* get_globals_context();

}  // namespace kwel::system
