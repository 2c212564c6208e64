// Holds the fixed /tmp endpoints for one test against every other build tree and process on the machine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

// The system's fixed socket files.
inline const std::vector<std::string> k_fixed_endpoints = {"/tmp/zorvex_ipc_qel",
                                                           "/tmp/zorvex_ipc_qel_transmit"};

// An exclusive flock on "<socket>.testlock" beside each socket (CTest's RESOURCE_LOCK only orders the tests
// of one tree). On release it removes the socket files that appeared while it was held.
class endpoint_lock {
public:
    explicit endpoint_lock(const std::vector<std::string>& sockets = k_fixed_endpoints);
    ~endpoint_lock();
    endpoint_lock(const endpoint_lock&) = delete;
    endpoint_lock& operator=(const endpoint_lock&) = delete;

private:
    struct held {
        std::string socket;
        int fd = -1;
        std::string before;  // identity of a socket file that was there already, empty if none
    };
    std::vector<held> m_held;
};

// A test that uses the fixed endpoints holds them from set-up to tear-down.
class FixedEndpointTest : public testing::Test {
private:
    endpoint_lock m_endpoints;
};

}  // namespace test_support
