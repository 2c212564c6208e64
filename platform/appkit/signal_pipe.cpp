// Signal self-pipe: write end for the async-signal-safe handler, read end drained by the loop.
#include "platform/appkit/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "kwel/core/logger.h"
#include "platform/appkit/application.h"

namespace appkit {

namespace {
// -1 marks a pipe not yet created; one pipe then serves every installed signal.
int g_pipe[2] = {-1, -1};
std::map<int, std::function<void()>> g_callbacks;  // main thread only

void on_signal(int sig) {
    // write() may change errno, which the interrupted code might be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The write end is non-blocking, so with a full pipe the byte is dropped and the handler does
    // not hang.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

void drain_pipe() {
    unsigned char bytes[64];
    ssize_t n;
    // The read end is non-blocking too, so an empty pipe ends the loop instead of stalling the
    // application.
    while ((n = read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const auto found = g_callbacks.find(bytes[i]);
            if (found != g_callbacks.end() && found->second) found->second();
        }
    }
}
}  // namespace

bool install_signal_handler(int sig, std::function<void()> callback, struct sigaction* previous) {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        kwel::core::log()->error("install_signal_handler: pipe: {}", std::strerror(errno));
        return false;
    }
    g_callbacks[sig] = std::move(callback);
    // The pipe, callback and read source are in place before sigaction, so the first signal
    // already finds its way to the callback.
    Application::sharedApplication().addReadSource(g_pipe[0], drain_pipe);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that support it resume after the signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (sigaction(sig, &action, previous) != 0) {
        kwel::core::log()->error("install_signal_handler: sigaction {}: {}", sig, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace appkit
