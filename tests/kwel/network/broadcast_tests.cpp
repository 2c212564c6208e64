// Discovery beacon: datagram checks, the bounded table, and the listener fed by an independent Python sender
// and by the beacon itself, on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "kwel/network/broadcast.h"
#include "tests/support/child_process.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
using test_support::eventually;

namespace {

// Turns dotted text into the address type by way of a socket address, the form that Set takes. The
// text must be a valid IPv4 address, since the result of inet_pton is not checked.
kn::IpAddress address_of(const char* dotted) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &in.sin_addr);
    kn::IpAddress address;
    address.Set(*reinterpret_cast<const sockaddr*>(&in));
    return address;
}

// Builds an announcement that is valid apart from its length. The fields not set here, among them
// ip, stay zero, so an address found after parsing cannot have come from the datagram.
std::vector<uint8_t> datagram(uint32_t port, std::size_t size = sizeof(kn::BroadcastInfo)) {
    kn::BroadcastInfo info{};
    info.magic = kn::BroadcastInfo::k_magic;
    info.version = 1;
    info.port = port;
    // The buffer is never smaller than the struct, so the copy stays in bounds even for a short
    // datagram; the resize then cuts it to 171 bytes or leaves 2048 with zeros behind the struct.
    std::vector<uint8_t> bytes(std::max(size, sizeof(info)));
    std::memcpy(bytes.data(), &info, sizeof(info));
    bytes.resize(size);
    return bytes;
}

// A listener on a free loopback port with its worker running.
struct running_listener {
    // Port 0 lets the system pick a free port, which tests read back through local_port. The
    // worker starts even if listening failed, so each test checks the flag first.
    running_listener() {
        listening = client.listen(0);
        worker = std::thread([this] { client.worker(); });
    }
    // The worker has to be told to stop before the join, which would otherwise wait forever. The
    // join cannot be left out, because destroying a thread that is still joinable ends the
    // program.
    ~running_listener() {
        client.stop();
        worker.join();
    }
    kn::broadcast_client client;
    std::thread worker;
    bool listening = false;
};

}  // namespace

TEST(Broadcast, MagicIsKwelMostSignificantByteFirst) {
    // The bytes are those of the struct in memory. On a little-endian host the most significant
    // byte, K, comes last, so the text reads backwards.
    const auto bytes = datagram(7);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "LEWK");
}

TEST(Broadcast, ParseAcceptsOnlyWholeAnnouncementsOfThisMagicAndVersion) {
    const auto sender = address_of("127.0.0.1");
    auto bad_magic = datagram(5);
    // Changes a single bit of the magic, the smallest difference that must be refused.
    bad_magic[0] ^= 1;
    auto bad_version = datagram(5);
    // Byte 4 is the low byte of the version, right behind the four bytes of the magic.
    bad_version[4] = 2;
    struct test_case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    const test_case cases[] = {{"171 bytes", datagram(5, 171), false},  {"172 bytes", datagram(5), true},
                               {"2048 bytes", datagram(5, 2048), true}, {"other magic", bad_magic, false},
                               {"version 2", bad_version, false},       {"empty", {}, false}};
    for (const auto& c : cases) {
        // The address in the result comes from the sender argument and the seen time from the last
        // one; the port comes from the datagram.
        const auto info = kn::parse_broadcast(c.bytes.data(), c.bytes.size(), sender, 1234);
        EXPECT_EQ(info.has_value(), c.accepted) << c.name;
        if (info) {
            const kn::BroadcastInfo got = *info;  // packed: compare copies of the fields, not references
            EXPECT_EQ(uint32_t{got.port}, 5u);
            EXPECT_STREQ(got.ip, "127.0.0.1");
            EXPECT_EQ(int64_t{got.seen_time}, 1234);
        }
    }
}

// Spoofed senders cannot grow the table: the oldest entry gives way, and entries expire.
TEST(Broadcast, TableStaysBoundedAndExpires) {
    kn::broadcast_client client;
    const auto sender = address_of("127.0.0.1");
    // Each port makes a new key, and the port doubles as the seen time, so the order of age is
    // known. The newest k_max_entries ports survive, which makes 10000 - k_max_entries the last
    // one pushed out.
    for (uint32_t port = 1; port <= 10000; ++port) {
        const auto bytes = datagram(port);
        ASSERT_TRUE(client.record(bytes.data(), bytes.size(), sender, port));
    }
    auto table = client.table();
    EXPECT_EQ(table.size(), kn::broadcast_client::k_max_entries);
    EXPECT_EQ(table.count("127.0.0.1:10000"), 1u);
    EXPECT_EQ(table.count("127.0.0.1:" + std::to_string(10000 - kn::broadcast_client::k_max_entries)), 0u);

    const auto late = datagram(1);
    // This time lies one microsecond past the lifetime of the newest entry, so recording a single
    // datagram clears all the older ones and leaves only its own.
    client.record(late.data(), late.size(), sender, 10000 + kn::broadcast_client::k_entry_lifetime_us + 1);
    table = client.table();
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.count("127.0.0.1:1"), 1u);
}

TEST(Broadcast, ListenerRecordsWhatAPythonSenderAnnounces) {
    running_listener listener;
    ASSERT_TRUE(listener.listening);
    const auto port = std::to_string(listener.client.local_port());
    auto peer =
        test_support::start_peer("udp_peer.py", {port, "short:4000", "magic:4001", "version:4002", "ip:4003",
                                                 "long:4004", "good:5000", "pause:50", "good:5000"});
    ASSERT_TRUE(peer->wait_for_line("sent")) << peer->transcript();
    // Three announcements count: 4003, 4004 and 5000. The short one and those with another magic
    // or version are refused, and the second 5000 falls on the key of the first.
    ASSERT_TRUE(eventually([&] { return listener.client.table().size() == 3; }));
    // The pause gives a wrongly accepted datagram time to appear before the size is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto table = listener.client.table();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_STREQ(table.at("127.0.0.1:4003").ip, "127.0.0.1");  // the real sender, not the claimed one
    EXPECT_EQ(uint32_t{table.at("127.0.0.1:4004").port}, 4004u);
    EXPECT_EQ(uint32_t{table.at("127.0.0.1:5000").version}, 1u);
}

TEST(Broadcast, SameKeyIsReplacedWithTheLaterSeenTime) {
    running_listener listener;
    ASSERT_TRUE(listener.listening);
    const auto port = std::to_string(listener.client.local_port());
    auto first = test_support::start_peer("udp_peer.py", {port, "good:5000"});
    ASSERT_TRUE(first->wait_for_line("sent"));
    ASSERT_TRUE(eventually([&] { return listener.client.table().size() == 1; }));
    const auto seen = listener.client.table().at("127.0.0.1:5000").seen_time;
    // Keeps the two announcements apart in time, so that the later seen time is strictly greater.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto second = test_support::start_peer("udp_peer.py", {port, "good:5000"});
    ASSERT_TRUE(second->wait_for_line("sent"));
    ASSERT_TRUE(eventually([&] { return listener.client.table().at("127.0.0.1:5000").seen_time > seen; }));
    EXPECT_EQ(listener.client.table().size(), 1u);
}

// 10,000 announcements from as many spoofed sender addresses: every pass takes all waiting datagrams, and
// while far more senders than the bound pass through the table (the keys seen over the flood), it never
// holds more.
TEST(Broadcast, BoundHoldsUnderTenThousandSpoofedSenders) {
    running_listener listener;
    ASSERT_TRUE(listener.listening);
    // The watcher thread alone writes the key set and the largest size, and the test reads them
    // only after joining it, so they need no lock. The flag is shared while both run and is
    // therefore atomic.
    std::set<std::string> keys_seen;
    std::size_t largest = 0;
    std::atomic<bool> flooding{true};
    std::thread watcher([&] {
        // Checking the flag at the end of the loop guarantees at least one look at the table.
        do {
            const auto table = listener.client.table();
            largest = std::max(largest, table.size());
            for (const auto& entry : table) keys_seen.insert(entry.first);
        } while (flooding);
    });
    auto peer = test_support::start_peer("udp_peer.py", {std::to_string(listener.client.local_port()),
                                                         "flood:10000", "pause:100", "good:20000"});
    const bool sent = peer->wait_for_line("sent");
    // Port 20000 is sent after the flood and a pause, so its arrival marks the end of the flood.
    const bool last_seen = eventually([&] { return listener.client.table().count("127.0.0.1:20000") == 1; });
    // The watcher is stopped and joined before any assertion that can leave the test; returning
    // with a running thread would end the program.
    flooding = false;
    watcher.join();
    ASSERT_TRUE(sent) << peer->transcript();
    ASSERT_TRUE(last_seen);
    EXPECT_LE(largest, kn::broadcast_client::k_max_entries);
    EXPECT_LE(listener.client.table().size(), kn::broadcast_client::k_max_entries);
    // Staying within the bound proves little if few datagrams got in. Seeing more than four times
    // as many keys as the table can hold shows that entries were really being replaced.
    EXPECT_GT(keys_seen.size(), 4 * kn::broadcast_client::k_max_entries);
}

TEST(Broadcast, BeaconReachesTheListener) {
    running_listener listener;
    ASSERT_TRUE(listener.listening);
    kn::broadcast_server beacon;
    // The first two arguments say where to send, the last is the port announced, which becomes
    // part of the key in the listener's table.
    ASSERT_TRUE(beacon.open("127.0.0.1", listener.client.local_port(), 4242));
    std::thread sender([&] { beacon.worker(); });
    // This check does not leave the test on failure, so the beacon is still stopped and its thread
    // joined.
    EXPECT_TRUE(eventually([&] { return listener.client.table().count("127.0.0.1:4242") == 1; }));
    const auto started = std::chrono::steady_clock::now();
    // Stopping and joining together must take under half a second, so the worker may not sleep
    // through a long interval before it notices the stop.
    beacon.stop();
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}
