// Checks when the remote viewer counts as connected: subscribers, the grace window after a launch, expiry.
#include <gtest/gtest.h>

#include "ofx/remote_connection.h"

namespace {

// Feeds qel::remote_connected a hand-set publisher, an atomic deadline and a time in milliseconds
// chosen by the test, so no test has to wait for a window to pass. The stub answers has_clients
// from a plain flag and discards what it is sent. Since remote_connected also writes the deadline,
// the calls within a test depend on their order.
class fake_server : public kwel::network::server_consumer {
public:
    bool clients = false;
    void send_data(const kwel::network::image_header&, const uint8_t*, std::size_t) override {}
    void send_data(const kwel::network::image_header&, const uint8_t*, std::size_t, const uint8_t*,
                   std::size_t) override {}
    void stop() override {}
    bool has_clients() override { return clients; }
    const kwel::network::image_header& get_cache_header() const override { return m_header; }
    std::span<const uint8_t> get_cache_data() const override { return m_data; }

private:
    kwel::network::image_header m_header{};
    std::vector<uint8_t> m_data;
};

TEST(RemoteConnection, GraceWindowLastsTenSecondsAfterALaunch) {
    fake_server server;
    std::atomic<int64_t> deadline{0};
    EXPECT_FALSE(qel::remote_connected(server, deadline, 5000));  // never launched
    const int64_t launch = 1000;
    // The last millisecond still counts: launch 1000 gives a deadline of 11000, so 11000 is
    // connected and 11001 is not.
    deadline = launch + qel::remote_grace_ms;
    EXPECT_TRUE(qel::remote_connected(server, deadline, launch));
    EXPECT_TRUE(qel::remote_connected(server, deadline, launch + 10000));
    EXPECT_FALSE(qel::remote_connected(server, deadline, launch + 10001));
    EXPECT_EQ(deadline.load(), 0);  // expiry clears the deadline
    // Time 6000 lies inside the old window, but the cleared deadline keeps it closed.
    EXPECT_FALSE(qel::remote_connected(server, deadline, launch + 5000));
}

TEST(RemoteConnection, ASubscriberCountsAndEndsTheGraceWindow) {
    fake_server server;
    std::atomic<int64_t> deadline{20000};
    server.clients = true;
    EXPECT_TRUE(qel::remote_connected(server, deadline, 1000000));
    EXPECT_EQ(deadline.load(), 0);
    server.clients = false;
    // 15000 is before the original 20000, so only the reset deadline makes this false.
    EXPECT_FALSE(qel::remote_connected(server, deadline, 15000));
}

TEST(RemoteConnection, SteadyClockCountsWholeMilliseconds) {
    const int64_t a = qel::steady_now_ms();
    const int64_t b = qel::steady_now_ms();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0);
}

}  // namespace
