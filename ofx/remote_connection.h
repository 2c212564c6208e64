// Whether the remote viewer counts as connected: a subscriber, or the grace window after "Open Remote...".
#pragma once

#include <atomic>
#include <cstdint>

#include "kwel/network/transport.h"

namespace qel {

// Milliseconds the viewer counts as connected after a launch, before it subscribes.
inline constexpr int64_t remote_grace_ms = 10000;

// A subscriber clears the deadline and counts; otherwise the deadline (0 = none) counts until it passes,
// when it is cleared.
bool remote_connected(kwel::network::server_consumer& server, std::atomic<int64_t>& deadline_ms,
                      int64_t now_ms);

// The steady clock in whole milliseconds.
int64_t steady_now_ms();

}  // namespace qel
