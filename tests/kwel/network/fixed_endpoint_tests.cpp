// The system's two fixed endpoints: the counting publisher "qel" and the plain publisher "qel_transmit".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "frame_pattern.h"
#include "frame_pool.h"
#include "kwel/network/client_zmq.h"
#include "kwel/network/server_zmq.h"
#include "tests/support/endpoint_lock.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;

namespace {

// One run of the test: server and client are both built from id, while path spells out the socket
// file expected for it, so a change in how ids map to files fails at lstat.
struct fixed_case {
    const char* id;
    const char* path;
    kn::server_zmq_client_tracking tracking;
};

class FixedEndpoints : public test_support::FixedEndpointTest {};

TEST_F(FixedEndpoints, FramesFlowOnTheSystemsEndpoints) {
    const fixed_case cases[] = {
        {"qel", "/tmp/zorvex_ipc_qel", kn::server_zmq_client_tracking::tracking_on},
        {"qel_transmit", "/tmp/zorvex_ipc_qel_transmit", kn::server_zmq_client_tracking::tracking_off},
    };
    for (const auto& c : cases) {
        // Raised in the pool's callback and read by the polling lambda, hence atomic. It is
        // declared before the pool that captures it by reference, so it is destroyed after it.
        std::atomic<int> intact{0};
        tool::frame_pool pool(2, [&](const tool::received_frame& f) {
            if (tool::matches_pattern(f.pixels, f.pixel_bytes, 3)) ++intact;
        });
        kn::server_zmq server(c.id, kn::server_zmq_type::ipc, c.tracking);
        struct stat info {};
        // lstat does not follow a symbolic link, so the mode checked next belongs to the entry at
        // path itself.
        ASSERT_EQ(::lstat(c.path, &info), 0) << c.path;
        // The mask drops the file type bits; 0600 leaves read and write to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        kn::client_zmq client(pool, c.id, kn::client_zmq_type::ipc);
        client.start(nullptr);
        std::vector<unsigned char> pixels(16 * 16 * 4);
        // The 3 must equal the one given to matches_pattern above, or no frame would count as
        // intact.
        tool::fill_pattern(pixels.data(), pixels.size(), 3);
        // A plain publisher cannot tell when the subscriber is connected: send until a frame arrives.
        EXPECT_TRUE(test_support::eventually([&] {
            server.send_data(test_support::rgba_header(16, 16, 3), pixels.data(), pixels.size());
            return intact > 0;
        })) << c.id;
        client.stop();
        server.stop();
    }
}

}  // namespace
