// Runtime globals: the globals record in use, the main-thread test, the background flag, OS error text.
#include "kwel/system/globals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kwel::system {

system_globals_context g_main_globals;
std::atomic<system_globals_context*> g_current_globals{nullptr};

namespace {
bool g_app_backgrounded = false;
char g_error_os[256];
}  // namespace

system_globals_context* get_globals() {
    system_globals_context* attached = g_current_globals.load(std::memory_order_acquire);
    return attached ? attached : &g_main_globals;
}

system_globals_context* get_globals_context() {
    return &g_main_globals;
}

bool is_main_thread() noexcept {
    const pthread_t main = get_globals()->main_thread;
    // pthread_equal on a zero id is well defined for glibc's integral pthread_t: no thread has id 0.
    return pthread_equal(pthread_self(), main) != 0;
}

void set_app_backgrounded(bool backgrounded) {
    g_app_backgrounded = backgrounded;
}

bool is_app_backgrounded() {
    return g_app_backgrounded;
}

const char* get_last_os_error() {
    const char* text = std::strerror(errno);
    if (text)
        std::snprintf(g_error_os, sizeof(g_error_os), "%s", text);
    else
        g_error_os[0] = '\0';
    return g_error_os;
}

}  // namespace kwel::system
