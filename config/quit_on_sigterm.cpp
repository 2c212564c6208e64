// Turns SIGTERM into a quit of the Qt event loop through a socket pair and a socket notifier.
#include "config/quit_on_sigterm.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "kwel/core/logger.h"

namespace qel {

namespace {

// Carries SIGTERM from the signal handler into the event loop: the handler writes a byte to socket
// 0, the notifier on socket 1 wakes, and app.quit() runs as ordinary code. The value -1 marks a
// pair not yet created.
int g_signal_sockets[2] = {-1, -1};

void on_sigterm(int) {
    // The handler may interrupt code that is about to read errno, so the value is put back after
    // the write.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signal_sockets[0], &byte, 1);
    errno = saved;
}

}  // namespace

bool quit_on_sigterm(QCoreApplication& app) {
    if (g_signal_sockets[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_sockets) != 0) {
        kwel::core::log()->error("quit_on_sigterm: socketpair failed: {}", std::strerror(errno));
        return false;
    }
    auto* notifier = new QSocketNotifier(g_signal_sockets[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char bytes[16];
        // Empties the socket, or the notifier would fire again; being non-blocking, the read fails
        // once nothing is left.
        while (::read(g_signal_sockets[1], bytes, sizeof bytes) > 0) {
        }
        kwel::core::log()->info("Received SIGTERM, quitting");
        app.quit();
    });
    // The handler goes in last, when the sockets it writes to exist.
    struct sigaction action {};
    action.sa_handler = on_sigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
        kwel::core::log()->error("quit_on_sigterm: sigaction failed: {}", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace qel
