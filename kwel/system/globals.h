// Runtime globals: the start-up record, the process-wide globals record, main-thread test, OS error text.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "kwel/core/logger.h"

namespace MTL {
class Device;
class CommandQueue;
}  // namespace MTL

namespace kwel::system {

// What the application shell hands to init.
struct system_desc {
    const char* log_path = nullptr;  // null: the runtime starts no logger
    kwel::core::LogLevel log_level = kwel::core::LogLevel::Default;
    bool enable_compute = false;
    std::function<void()> on_uploader_thread_start;    // run first on the texture upload thread
    std::function<void()> on_downloader_thread_start;  // run first on the texture download thread
    MTL::Device* metal_device = nullptr;
    MTL::CommandQueue* command_queue = nullptr;
    bool gpu_capture = false;
    pthread_t main_thread{};  // the thread that calls init and drains the main-thread queues
    bool high_priority = false;
};

// Process-wide state shared by the runtime core and its GPU back end.
struct system_globals_context {
    pthread_t main_thread{};
    MTL::Device* device = nullptr;
    MTL::CommandQueue* command_queue = nullptr;
    bool compute_enabled = false;
};

extern system_globals_context g_main_globals;
// Atomic: runtime threads read it while a module attaches to another module's runtime.
extern std::atomic<system_globals_context*> g_current_globals;

// The record in use: the attached one when a module shares another module's runtime, else our own.
system_globals_context* get_globals();
// Always this module's own record.
system_globals_context* get_globals_context();

bool is_main_thread() noexcept;

void set_app_backgrounded(bool backgrounded);
bool is_app_backgrounded();

// The C library's text for the current errno, in a 256-byte process-wide buffer (empty when none).
const char* get_last_os_error();

}  // namespace kwel::system
