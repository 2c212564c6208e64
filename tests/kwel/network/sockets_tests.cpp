// Socket classes on 127.0.0.1: buffered reads, stepwise connects, listening on loopback by default.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "kwel/network/sockets.h"
#include "other_loopback.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
using network_test::other_loopback_free;

namespace {

// A connected pair through a ListenSocket on loopback.
struct connected_pair {
    connected_pair() {
        listening = server.Listen(0, 4);
        // An early return leaves `listening` false and `accepted` null, so each test asserts both
        // before it uses the pair.
        if (!listening) return;
        // A connect still under way also returns false, so it is polled. The kernel completes the
        // handshake from the listen backlog, which lets one thread connect first and accept
        // afterwards.
        while (!client.Connect("127.0.0.1", server.LocalPort()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Stops at the first socket; after 500 empty attempts `accepted` stays null.
        for (int tries = 0; tries < 500 && !accepted; ++tries) accepted = server.Accept();
    }
    kn::ListenSocket server;
    kn::Socket client;
    std::unique_ptr<kn::Socket> accepted;
    bool listening = false;
};

}  // namespace

TEST(Sockets, RecvBufferedKeepsWhatTheCallerDidNotTake) {
    connected_pair pair;
    ASSERT_TRUE(pair.listening && pair.accepted);
    std::vector<uint8_t> sent(100);
    // Byte i holds the value i, so a value shows its position in the stream: the first read ends
    // at 9, the rest runs from 10 to 99.
    std::iota(sent.begin(), sent.end(), 0);
    ASSERT_EQ(pair.client.Send(sent.data(), 100), 100);
    uint8_t first[10] = {};
    ASSERT_EQ(pair.accepted->RecvBuffered(first, 10, 1000), 10);
    EXPECT_EQ(first[9], 9);
    EXPECT_TRUE(pair.accepted->HasData());
    std::vector<uint8_t> rest(90);
    ASSERT_TRUE(pair.accepted->Read(rest.data(), 90, 1000));
    EXPECT_EQ(rest.front(), 10);
    EXPECT_EQ(rest.back(), 99);
    EXPECT_FALSE(pair.accepted->HasData());
    // The client is still open here, so -1 after 20 ms can only mean that nothing arrived; closing
    // it earlier would test the end of the stream instead.
    EXPECT_EQ(pair.accepted->Recv(first, 10, 20), -1);  // timeout
    pair.client.Close();
    EXPECT_FALSE(pair.accepted->Read(first, 10, 1000));  // the peer closed
}

// Sending into a connection the peer closed fails with -1; it never raises SIGPIPE, whose default action
// would end the process.
TEST(Sockets, SendToAClosedPeerFailsWithoutASignal) {
    connected_pair pair;
    ASSERT_TRUE(pair.listening && pair.accepted);
    pair.accepted->Close();
    const std::vector<uint8_t> data(4096, 7);
    int result = 0;
    // The first sends may still succeed, because the kernel takes the bytes before the peer's
    // reset comes back. The 1 ms pauses give the reset time to arrive.
    for (int tries = 0; tries < 200 && result != -1; ++tries) {
        result = pair.client.Send(data.data(), static_cast<int>(data.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(result, -1);
}

TEST(Sockets, ConnectToAClosedPortFailsAndStartsOver) {
    kn::ListenSocket probe;
    ASSERT_TRUE(probe.Listen(0, 1));
    const uint16_t port = probe.LocalPort();
    probe.Close();
    kn::Socket socket;
    // One false could just mean a connect in progress; 50 calls on the same object go on past the
    // refusal into new attempts.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(socket.Connect("127.0.0.1", port));
    EXPECT_FALSE(socket.IsValid());
    EXPECT_FALSE(socket.ConnectBlocking("127.0.0.1", port));
    kn::ListenSocket again;
    ASSERT_TRUE(again.Listen(port, 1));
    // The same `socket` object must connect after all its failures. No Accept is needed, as the
    // backlog of 1 holds the connection.
    EXPECT_TRUE(socket.ConnectBlocking("127.0.0.1", port));
    EXPECT_TRUE(socket.IsValid());
}

TEST(Sockets, ListenersUseLoopbackUnlessAnyAddressIsAsked) {
    kn::ListenSocket tcp_local;
    ASSERT_TRUE(tcp_local.Listen(0, 1));
    EXPECT_TRUE(other_loopback_free(SOCK_STREAM, tcp_local.LocalPort()));
    kn::UdpListen udp_local;
    ASSERT_TRUE(udp_local.Listen(0));
    EXPECT_TRUE(other_loopback_free(SOCK_DGRAM, udp_local.LocalPort()));
    kn::UdpListen udp_any;
    ASSERT_TRUE(udp_any.Listen(0, true));
    EXPECT_FALSE(other_loopback_free(SOCK_DGRAM, udp_any.LocalPort()));
}

TEST(Sockets, UdpDatagramArrivesWithItsSender) {
    kn::UdpListen listener;
    ASSERT_TRUE(listener.Listen(0));
    kn::UdpBroadcast sender;
    EXPECT_FALSE(sender.Open("localhost", listener.LocalPort()));  // dotted addresses only
    ASSERT_TRUE(sender.Open("127.0.0.1", listener.LocalPort()));
    ASSERT_EQ(sender.Send(listener.LocalPort(), "hello", 5), 5);
    std::size_t length = 0;
    kn::IpAddress from;
    const char* data = listener.Read(length, from, 1000);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, length), "hello");
    EXPECT_STREQ(from.GetText(), "127.0.0.1");
    // The number is in network byte order, hence `htonl`.
    EXPECT_EQ(from.GetNumber(), htonl(INADDR_LOOPBACK));
    // Only one datagram was sent, so a second read finds none within 10 ms.
    EXPECT_EQ(listener.Read(length, from, 10), nullptr);
}
