// TCP frame server places with real peers: receivers whose kernels take every frame offered (large receive
// buffers, never read), from one or several other loopback addresses, never keep a reader from 127.0.0.1
// out; a reader that keeps up with frames it takes more than a second each to read keeps its place while
// newcomers that never read keep coming.
#include <gtest/gtest.h>

#include <unistd.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "holding_pool.h"
#include "kwel/network/tcp_server.h"
#include "server_load.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
using std::chrono::milliseconds;
using test_support::eventually;

namespace {

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

struct hoarding_case {
    std::string name;
    uint32_t width, height;
    int interval_ms;  // 0: one frame, then none
    int addresses;    // the 16 peers come from 127.0.0.2 on, in turn over this many
};

void PrintTo(const hoarding_case& c, std::ostream* out) {
    *out << c.name;
}

class TcpServerHoardingPeers : public testing::TestWithParam<hoarding_case> {};

}  // namespace

// 16 peers with the largest receive buffers that never read hold every place and connect again whenever
// dropped: on a still stream of one frame of a 1080p 4:2:2 frame's size (their kernels take it whole, so it
// is the point), and on 2 x 2 frames at 25 a second (they take thousands). A reader from 127.0.0.1 gets its
// first whole frame within 2 s, five times in a row, from the address holding the most places.
TEST_P(TcpServerHoardingPeers, NeverKeepOutAReaderFromAnotherAddress) {
    const auto& c = GetParam();
    test_support::LogCapture log;
    kn::server server(0);
    ASSERT_NE(server.local_port(), 0);
    std::optional<network_test::paced_sender> sender;
    if (c.interval_ms != 0) {
        sender.emplace(server, c.width, c.height, milliseconds(c.interval_ms));
        sender->start();
    } else {
        const auto header = test_support::rgba_header(c.width, c.height, 0);
        const auto pixels = network_test::pattern(header.payload_size(), 0);
        server.send_data(header, pixels.data(), pixels.size());
    }
    ASSERT_TRUE(eventually([&] { return server.get_cache_header().width != 0; }));
    std::vector<std::string> from;
    for (int i = 0; i < c.addresses; ++i) from.push_back("127.0.0." + std::to_string(2 + i));
    network_test::reconnecting_idlers hoarders(server.local_port(), 16, from,
                                               network_test::k_large_receive_buffer);
    ASSERT_TRUE(eventually([&] {
        return occurrences(log.text(), "async_accept Accepted a new socket") >= kn::server::k_max_sessions;
    }));

    for (int probe = 0; probe < 5; ++probe) {
        SCOPED_TRACE("probe " + std::to_string(probe));
        const auto lines = network_test::receive_timed(server.local_port(), 1, std::chrono::seconds(30));
        ASSERT_EQ(lines.size(), 1u) << lines.transcript;
        EXPECT_LT(lines.front().after, milliseconds(2000)) << lines.front().line;
        EXPECT_NE(lines.front().line.find(" intact=1"), std::string::npos) << lines.front().line;
        std::printf("%s: probe %d's first frame after %lld ms\n", c.name.c_str(), probe,
                    static_cast<long long>(lines.front().after.count()));
    }
    EXPECT_NE(log.text().find(c.addresses == 1 ? "its address 127.0.0.2 held 16 places, the newcomer's 0"
                                               : " held 2 places, the newcomer's 0"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpServerHoardingPeers,
                         testing::Values(hoarding_case{"OneAddressStill1080p", 1920, 540, 0, 1},
                                         hoarding_case{"OneAddressTinyFramesAt25", 2, 2, 40, 1},
                                         hoarding_case{"EightAddressesStill1080p", 1920, 540, 0, 8}),
                         [](const testing::TestParamInfo<hoarding_case>& info) { return info.param.name; });

// Frames of 8 MiB every 1.5 s, read at 6 MiB/s (1.3 s a frame) through a small receive buffer: the reader
// keeps up with the stream, so it keeps its place beside 15 fast readers while a newcomer that never reads
// comes every 250 ms; no receiver makes way and no newcomer gets a place, and the reader takes frame after
// frame. The stream starts just after the readers connect, so the kept frame each reads first has the next
// one offered at once: it still has a whole frame's time.
TEST(TcpServerPlaces, AReaderThatKeepsUpWithFramesSlowerThanASecondEachKeepsItsPlace) {
    test_support::LogCapture log;
    kn::server server(0);
    network_test::paced_sender sender(server, 2048, 1024, milliseconds(1500));
    const auto kept = test_support::rgba_header(2048, 1024, 0);
    const auto pixels = network_test::pattern(kept.payload_size(), 0);
    server.send_data(kept, pixels.data(), pixels.size());
    std::vector<std::unique_ptr<network_test::draining_reader>> fast;
    for (std::size_t i = 0; i + 1 < kn::server::k_max_sessions; ++i)
        fast.push_back(std::make_unique<network_test::draining_reader>(server.local_port()));
    network_test::draining_reader steady(server.local_port(), 6 << 20, network_test::k_small_receive_buffer);
    ASSERT_TRUE(eventually([&] {
        return occurrences(log.text(), "async_accept Accepted a new socket") == kn::server::k_max_sessions;
    }));
    sender.start();

    const std::size_t frame = sizeof(kn::image_header) + sender.frame_bytes();
    std::vector<int> newcomers;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The kept first frame and three more.
    while (steady.bytes() < 4 * frame && !steady.closed() && std::chrono::steady_clock::now() < end) {
        newcomers.push_back(network_test::connect_to(server.local_port()));
        std::this_thread::sleep_for(milliseconds(250));
    }
    EXPECT_GE(steady.bytes(), 4 * frame);
    EXPECT_FALSE(steady.closed());
    EXPECT_GE(newcomers.size(), 16u);
    for (const auto& reader : fast) EXPECT_FALSE(reader->closed());
    EXPECT_EQ(occurrences(log.text(), "async_accept Accepted a new socket"), kn::server::k_max_sessions);
    EXPECT_EQ(log.text().find("while another receiver waited"), std::string::npos) << log.text();
    for (const int fd : newcomers)
        if (fd >= 0) close(fd);
}
