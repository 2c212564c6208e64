// Signals through a self-pipe: the handler only writes one byte; the application loop drains the pipe
// and runs the callback on the main thread.
#pragma once

#include <csignal>
#include <functional>

namespace appkit {

// Installs the handler for `sig` (replacing the callback of an earlier install of the same signal) and
// hands the previous disposition back in `previous` when given. False (logged) on failure.
bool install_signal_handler(int sig, std::function<void()> on_signal, struct sigaction* previous = nullptr);

}  // namespace appkit
