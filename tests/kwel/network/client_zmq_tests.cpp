// ZeroMQ frame subscriber against an independent Python publisher, and its lifecycle, watchdog and peer
// checks.
#include "kwel/network/client_zmq.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame_pattern.h"
#include "frame_pool.h"
#include "kwel/core/thread_name.h"
#include "kwel/network/server_zmq.h"
#include "kwel/network/steady_clock.h"
#include "tests/support/child_process.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
using namespace std::chrono_literals;
using test_support::child_process;
using test_support::eventually;

namespace {

child_process python_peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test_support::python(), test_support::py_script("zmq_peer.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    return child_process(argv);
}

std::string path_of(const std::string& id) {
    return kn::zmq_utils::id_to_ipc(id.c_str());
}

// What a subscriber delivered: frame numbers (frame_time) whose pixels and audio held the pattern.
struct delivery_log {
    std::mutex mutex;
    std::vector<int> good;
    int corrupt = 0;
    std::vector<uint32_t> flags;

    tool::frame_pool::consumer consumer() {
        return [this](const tool::received_frame& f) {
            const auto n = static_cast<uint64_t>(f.header.frame_time);
            const bool intact = f.pixel_bytes == f.header.payload_size() &&
                                f.audio_bytes == static_cast<std::size_t>(f.header.buf_size) &&
                                tool::matches_pattern(f.pixels, f.pixel_bytes, n) &&
                                tool::matches_pattern(f.audio, f.audio_bytes, n);
            std::lock_guard lock(mutex);
            if (intact) {
                good.push_back(static_cast<int>(n));
            } else {
                ++corrupt;
            }
            flags.push_back(static_cast<uint32_t>(f.header.flags));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return good.size() + static_cast<std::size_t>(corrupt);
    }
};

// A pool whose every slot is taken.
class refusing_pool : public tool::frame_pool {
public:
    refusing_pool() : frame_pool(1, nullptr) {}
    int request(unsigned char**, std::size_t, unsigned char**, std::size_t, bool) override {
        ++refused;
        return -1;
    }
    std::atomic<int> refused{0};
};

// A pool that keeps the received parts as its slots' storage, up to `capacity` frames, and never hands out
// buffers of its own.
class adopting_pool : public kn::memory_pool {
public:
    explicit adopting_pool(std::size_t capacity) : capacity_(capacity) {}
    int request(unsigned char**, std::size_t, unsigned char**, std::size_t, bool) override {
        ++requests;
        return -1;
    }
    void finalize(int slot, const kn::image_header& header) override {
        std::lock_guard lock(mutex);
        const adopted_frame& f = frames.at(static_cast<std::size_t>(slot));
        const auto n = static_cast<uint64_t>(header.frame_time);
        const bool intact = f.pixel_bytes == header.payload_size() &&
                            f.aux_bytes == static_cast<std::size_t>(header.buf_size) &&
                            tool::matches_pattern(f.pixels, f.pixel_bytes, n) &&
                            tool::matches_pattern(f.aux, f.aux_bytes, n);
        finalized.push_back(intact ? static_cast<int>(n) : -1);
    }
    void cancel(int) override { ++cancels; }
    int adopt(adopted_frame frame) override {
        std::lock_guard lock(mutex);
        ++offers;
        if (frames.size() == capacity_) return -1;
        frames.push_back(std::move(frame));
        return static_cast<int>(frames.size()) - 1;
    }

    std::mutex mutex;
    std::vector<adopted_frame> frames;
    std::vector<int> finalized;  // frame numbers whose bytes held the pattern, -1 for a corrupt one
    int offers = 0;              // frames handed to adopt, taken or not
    std::atomic<int> requests{0}, cancels{0};

private:
    const std::size_t capacity_;
};

// A re-sent frame delivered as the first frame; every bad message dropped without losing a slot; a good
// frame with audio after them arrives intact; then the silence callback fires once.
TEST(ClientZmq, DeliversGoodFramesAndDropsEveryBadOne) {
    const auto id = test_support::unique_id("cases");
    auto peer = python_peer({"pub_cases", path_of(id)});
    ASSERT_TRUE(peer.wait_for_line("bound")) << peer.transcript();

    delivery_log delivered;
    tool::frame_pool pool(2, delivered.consumer());
    std::atomic<int> silences{0};
    std::atomic<int64_t> reported_at{0};
    kn::client_zmq client(pool, id.c_str(), kn::client_zmq_type::ipc);
    const auto started = kn::steady_now_ns();
    ASSERT_TRUE(client.start([&] {
        reported_at = kn::steady_now_ns();
        ++silences;
    }));

    const auto summary = peer.read_line();
    ASSERT_TRUE(summary) << peer.transcript();
    int bad = 0, reaching_pool = 0;
    ASSERT_EQ(std::sscanf(summary->c_str(), "sent %d bad, %d reach the pool", &bad, &reaching_pool), 2)
        << *summary;
    ASSERT_TRUE(eventually([&] { return delivered.count() >= 2; })) << peer.transcript();
    std::this_thread::sleep_for(100ms);

    {
        std::lock_guard lock(delivered.mutex);
        EXPECT_EQ(delivered.good, (std::vector<int>{1, 2})) << peer.transcript();
        EXPECT_EQ(delivered.corrupt, 0);
        ASSERT_EQ(delivered.flags.size(), 2u);
        EXPECT_EQ(delivered.flags[0], 256u);  // a re-send is delivered when it is the first frame
    }
    EXPECT_EQ(pool.finalized(), 2u);
    EXPECT_EQ(pool.cancelled(), static_cast<uint64_t>(reaching_pool));
    EXPECT_EQ(pool.requests(), static_cast<uint64_t>(reaching_pool) + 2);
    EXPECT_EQ(pool.free_slots(), 2);
    EXPECT_EQ(pool.misuses(), 0u);

    peer.write_line("end");
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();
    const auto silent_since = client.last_message_time.load();
    EXPECT_GT(silent_since, 0);
    ASSERT_TRUE(eventually([&] { return silences > 0; }, 8s));
    // The one report comes after the quiet time: after the last frame, or before the first one when the
    // peer started that late on a loaded machine.
    const int64_t quiet_since = reported_at > silent_since ? silent_since : started;
    EXPECT_GE(reported_at - quiet_since, kn::client_zmq::k_silence_ns);
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(silences, 1);
    client.stop();
}

TEST(ClientZmq, PoolWithoutFreeSlotsIsNeverFinalized) {
    const auto id = test_support::unique_id("refuse");
    auto peer = python_peer({"pub_good", path_of(id), "5"});
    ASSERT_TRUE(peer.wait_for_line("bound")) << peer.transcript();
    refusing_pool pool;
    kn::client_zmq client(pool, id.c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    ASSERT_TRUE(peer.wait_for_line("sent")) << peer.transcript();
    EXPECT_TRUE(eventually([&] { return pool.refused == 5; })) << pool.refused;
    client.stop();
    EXPECT_EQ(pool.finalized(), 0u);
    EXPECT_EQ(pool.cancelled(), 0u);
    EXPECT_EQ(pool.misuses(), 0u);
    peer.write_line("end");
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();
}

// Frames with pixels and a short audio part (kept inside the message itself) are handed over as received,
// not copied; the subscriber keeps no share of them, and frames beyond the pool's room are dropped.
TEST(ClientZmq, PoolThatAdoptsTakesTheReceivedPartsWithoutACopy) {
    const auto id = test_support::unique_id("adopt");
    auto peer = python_peer({"pub_good", path_of(id), "5"});
    ASSERT_TRUE(peer.wait_for_line("bound")) << peer.transcript();
    adopting_pool pool(3);
    kn::client_zmq client(pool, id.c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    ASSERT_TRUE(peer.wait_for_line("sent")) << peer.transcript();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(pool.mutex);
        return pool.offers == 5;
    })) << "every frame sent reaches the pool";
    client.stop();
    std::lock_guard lock(pool.mutex);
    EXPECT_EQ(pool.finalized, (std::vector<int>{0, 1, 2}));
    for (const auto& frame : pool.frames) EXPECT_EQ(frame.owner.use_count(), 1);
    EXPECT_EQ(pool.requests, 0);
    EXPECT_EQ(pool.cancels, 0);
    peer.write_line("end");
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();
}

TEST(ClientZmq, SilenceWithoutPublisherFiresOnceAfterTheQuietTime) {
    tool::frame_pool pool(1, nullptr);
    kn::client_zmq client(pool, test_support::unique_id("quiet").c_str(), kn::client_zmq_type::ipc);
    std::atomic<int> silences{0};
    const auto started = kn::steady_now_ns();
    client.start([&] { ++silences; });
    EXPECT_EQ(silences, 0);
    ASSERT_TRUE(eventually([&] { return silences > 0; }, 8s));
    EXPECT_GE(kn::steady_now_ns() - started, kn::client_zmq::k_silence_ns);
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(silences, 1);
    client.stop();
}

TEST(ClientZmq, StopAndDestructionAreCleanInEveryState) {
    tool::frame_pool pool(1, nullptr);
    std::atomic<int> calls{0};
    {
        kn::client_zmq waiting(pool, test_support::unique_id("stop").c_str(), kn::client_zmq_type::ipc);
        waiting.start([&] { ++calls; });
        std::this_thread::sleep_for(100ms);
        test_support::run_with_deadline([&] { waiting.stop(); }, 10s, "stop while waiting");
        waiting.stop();
        EXPECT_TRUE(waiting.start([&] { ++calls; }));  // after stop nothing is received again
        waiting.stop();
    }
    EXPECT_EQ(calls, 0);
    {
        kn::client_zmq never_started(pool, "never", kn::client_zmq_type::ipc);
        never_started.stop();
        never_started.stop();
    }
    {
        kn::client_zmq running(pool, test_support::unique_id("dtor").c_str(), kn::client_zmq_type::ipc);
        running.start(nullptr);
        std::this_thread::sleep_for(50ms);
    }  // the destructor stops both threads
    {
        auto shared = std::make_shared<kn::client_zmq>(pool, "shared", kn::client_zmq_type::ipc);
        EXPECT_EQ(shared->shared_from_this(), shared);
    }
}

std::set<std::string> thread_names() {
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    if (dir) closedir(dir);
    return names;
}

TEST(ClientZmq, NamesItsThreadsWithinTheOsLimit) {
    tool::frame_pool pool(1, nullptr);
    kn::client_zmq client(pool, test_support::unique_id("names").c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    const auto runner = kwel::core::utils::os_thread_name("client_zmq::runner");
    const auto watchdog = kwel::core::utils::os_thread_name("client_zmq::watchdog");
    EXPECT_NE(runner, watchdog);
    EXPECT_TRUE(eventually([&] {
        const auto names = thread_names();
        return names.count(runner) && names.count(watchdog);
    }));
    client.stop();
}

TEST(ClientZmq, RefusesIdentifiersThatWouldBeCut) {
    test_support::LogCapture log;
    tool::frame_pool pool(1, nullptr);
    kn::client_zmq client(pool, std::string(200, 'b').c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    EXPECT_TRUE(eventually([&] { return log.text().find("identifier refused") != std::string::npos; }));
    client.stop();
}

// A socket file of another user, or a peer that runs as another user behind a file of ours: no frame of
// it is read. Needs root to act as user nobody.
TEST(ClientZmq, RefusesPublishersOfOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to publish as another user";
    for (const char* mode : {"file", "peer"}) {
        test_support::LogCapture log;
        const auto id = test_support::unique_id("foreign");
        delivery_log delivered;
        tool::frame_pool pool(2, delivered.consumer());
        kn::client_zmq client(pool, id.c_str(), kn::client_zmq_type::ipc);
        client.start(nullptr);
        auto peer = python_peer({"pub_foreign", path_of(id), mode});
        EXPECT_EQ(peer.finish(), 0) << peer.transcript();
        client.stop();
        EXPECT_EQ(pool.requests(), 0u) << mode;
        EXPECT_EQ(delivered.count(), 0u) << mode;
        const char* reason =
            std::string(mode) == "file" ? "is not a socket of this user" : "runs as another user";
        EXPECT_NE(log.text().find(reason), std::string::npos) << mode << ": " << log.text();
    }
}

// While the subscriber's reader is stuck, its queue takes only a few large frames (dozens would each be
// fresh memory); the rest wait at the publisher. Every frame the publisher took arrives once the reader
// moves again.
TEST(Loopback, StuckReaderQueuesFewFrames) {
    const auto id = test_support::unique_id("queue");
    std::atomic<bool> stuck{true};
    std::atomic<int> delivered{0};
    tool::frame_pool pool(2, [&](const tool::received_frame&) {
        while (stuck) std::this_thread::sleep_for(1ms);
        ++delivered;
    });
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    kn::client_zmq client(pool, id.c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    ASSERT_TRUE(eventually([&] { return server.has_clients(); }));

    const auto header = test_support::rgba_header(3840, 2160, 0);
    const std::size_t frame_bytes = header.payload_size();
    const int frames = 32;
    int taken = 0;
    for (int n = 0; n < frames; ++n) {
        kn::frame_buffer pixels = server.frame_buffer_for(frame_bytes);
        if (pixels) {
            ++taken;  // the bytes are left as they are: only their amount matters here
            server.send_frame(header, std::move(pixels), nullptr, 0);
        }
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    // The subscriber holds what the publisher let go of: one frame in the reader, its queue and one being
    // read off the socket. The publisher bounds the rest and drops beyond it.
    const auto held_by_publisher = static_cast<int>(server.bytes_in_flight() / frame_bytes);
    EXPECT_LE(taken - held_by_publisher, 1 + kn::client_zmq::k_receive_hwm + 1)
        << taken << " frames taken, " << held_by_publisher << " still at the publisher";
    EXPECT_EQ(server.dropped_frames(), static_cast<uint64_t>(frames - taken));
    EXPECT_GT(server.dropped_frames(), 0u);

    stuck = false;
    EXPECT_TRUE(eventually([&] { return delivered == taken; }, 60s)) << delivered << " of " << taken;
    client.stop();
    server.stop();
}

// The system's publisher into the system's subscriber: intact frames; a second publisher for the same
// identifier takes the endpoint over.
TEST(Loopback, SecondPublisherTakesTheEndpointOver) {
    const auto id = test_support::unique_id("takeover");
    delivery_log delivered;
    tool::frame_pool pool(4, delivered.consumer());
    kn::server_zmq first(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    kn::client_zmq client(pool, id.c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    ASSERT_TRUE(eventually([&] { return first.has_clients(); }));

    std::vector<unsigned char> pixels(64 * 32 * 4);
    auto send = [&](kn::server_zmq& server, uint64_t n) {
        tool::fill_pattern(pixels.data(), pixels.size(), n);
        server.send_data(test_support::rgba_header(64, 32, n), pixels.data(), pixels.size());
    };
    send(first, 1);
    ASSERT_TRUE(eventually([&] { return delivered.count() == 1; }));

    kn::server_zmq second(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    first.stop();  // the subscriber reconnects to the socket file, now the second publisher's
    ASSERT_TRUE(eventually([&] { return second.has_clients(); }));
    send(second, 2);
    ASSERT_TRUE(eventually([&] { return delivered.count() == 2; }));
    client.stop();
    second.stop();
    std::lock_guard lock(delivered.mutex);
    EXPECT_EQ(delivered.good, (std::vector<int>{1, 2}));
}

}  // namespace
