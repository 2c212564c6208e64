// The connection rule of the remote viewer, on the steady clock.
#include "ofx/remote_connection.h"

#include <chrono>

namespace qel {

bool remote_connected(kwel::network::server_consumer& server, std::atomic<int64_t>& deadline_ms,
                      int64_t now_ms) {
    if (server.has_clients()) {
        deadline_ms = 0;
        return true;
    }
    int64_t deadline = deadline_ms.load();
    if (deadline <= 0) return false;
    if (now_ms <= deadline) return true;
    // Clears only the deadline that passed: a launch meanwhile keeps its new window.
    deadline_ms.compare_exchange_strong(deadline, 0);
    return false;
}

int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           1000000;
}

}  // namespace qel
