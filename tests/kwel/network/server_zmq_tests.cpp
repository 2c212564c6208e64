// ZeroMQ frame publisher against an independent Python subscriber: frames, keep-alives, cache, counting,
// stop.
#include "kwel/network/server_zmq.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_pattern.h"
#include "kwel/network/steady_clock.h"
#include "tests/support/child_process.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
using namespace std::chrono_literals;
using test_support::child_process;
using test_support::eventually;
using test_support::rgba_header;

namespace {

child_process python_peer(const char* mode, const std::string& id) {
    return child_process({test_support::python(), test_support::py_script("zmq_peer.py"), mode,
                          kn::zmq_utils::id_to_ipc(id.c_str())});
}

// How a frame's pixels reach the publisher: copied from the caller's memory, or written into a buffer
// the publisher lent.
enum class send_form { copied, lent };

// Sends pattern frame n (pixels and, when audio_bytes is not 0, audio).
void send_pattern(kn::server_zmq& server, uint32_t width, uint32_t height, uint64_t n,
                  std::size_t audio_bytes, send_form form = send_form::copied) {
    auto header = rgba_header(width, height, n, static_cast<int64_t>(audio_bytes));
    std::vector<unsigned char> audio(audio_bytes);
    tool::fill_pattern(audio.data(), audio.size(), n);
    header.reserved_96 = kn::steady_now_ns();  // lets the peer measure silences on the same clock
    if (form == send_form::lent) {
        kn::frame_buffer pixels = server.frame_buffer_for(header.payload_size());
        ASSERT_TRUE(pixels);
        tool::fill_pattern(pixels.data(), pixels.size(), n);
        server.send_frame(header, std::move(pixels), audio.data(), audio.size());
        return;
    }
    std::vector<unsigned char> pixels(header.payload_size());
    tool::fill_pattern(pixels.data(), pixels.size(), n);
    server.send_data(header, pixels.data(), pixels.size(), audio.data(), audio.size());
}

// The peer checks: default keep-alives before any frame; frames 0 and 1 with audio; in the pause after
// them, keep-alives of frame 0 (the first send refreshed the cache, the second did not), each more than a
// second after the last send; frames 2 to 35 with no keep-alive while they come at least once a second;
// then a keep-alive of frame 25 (the 26th send refreshed the cache; it had no audio, so the audio cache
// is empty). Send times travel in reserved_96 on the clock both processes share. Frames written into lent
// buffers put the same bytes on the wire and follow the same cache rule.
class ServerZmqSendForm : public testing::TestWithParam<send_form> {};

TEST_P(ServerZmqSendForm, PythonSubscriberSeesFramesKeepAlivesAndCacheRule) {
    const send_form form = GetParam();
    const auto id = test_support::unique_id("cache");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    auto peer = python_peer("sub_cache", id);
    ASSERT_TRUE(peer.wait_for_line("connected")) << peer.transcript();
    ASSERT_TRUE(eventually([&] { return server.has_clients(); }));
    ASSERT_TRUE(peer.wait_for_line("default keep-alive")) << peer.transcript();

    send_pattern(server, 8, 4, 0, 16, form);
    send_pattern(server, 8, 4, 1, 16, form);
    ASSERT_TRUE(peer.wait_for_line("keep-alive of frame 0")) << peer.transcript();
    for (uint64_t n = 2; n < 25; ++n) send_pattern(server, 8, 4, n, 16, form);
    for (uint64_t n = 25; n < 30; ++n) send_pattern(server, 8, 4, n, 0, form);
    for (uint64_t n = 30; n < 36; ++n) {
        std::this_thread::sleep_for(300ms);
        send_pattern(server, 8, 4, n, 0, form);
    }
    std::string rest;
    EXPECT_EQ(peer.finish(&rest), 0) << peer.transcript();
    EXPECT_NE(peer.transcript().find("ok"), std::string::npos) << peer.transcript();
    // The keep-alive thread writes the cache header: read it once the thread has stopped.
    server.stop();
    EXPECT_EQ(server.get_cache_header().frame_time, 25.0);
    EXPECT_TRUE(kn::has_flag(server.get_cache_header().flags, kn::frame_flags::watchdog));
}

INSTANTIATE_TEST_SUITE_P(BothForms, ServerZmqSendForm, testing::Values(send_form::copied, send_form::lent),
                         [](const auto& info) { return info.param == send_form::lent ? "Lent" : "Copied"; });

TEST(ServerZmq, CountsSubscribersFromNotices) {
    const auto id = test_support::unique_id("count");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    EXPECT_FALSE(server.has_clients());
    auto peer = python_peer("sub_count", id);
    ASSERT_TRUE(peer.wait_for_line("connected")) << peer.transcript();
    EXPECT_TRUE(eventually([&] { return server.has_clients(); }));
    peer.write_line("close");
    ASSERT_TRUE(peer.wait_for_line("closed")) << peer.transcript();
    EXPECT_TRUE(eventually([&] { return !server.has_clients(); }));

    peer.write_line("raw");
    ASSERT_TRUE(peer.wait_for_line("subscribed")) << peer.transcript();
    EXPECT_TRUE(eventually([&] { return server.has_clients(); }));
    peer.write_line("next");
    ASSERT_TRUE(peer.wait_for_line("unsubscribed twice")) << peer.transcript();
    EXPECT_TRUE(eventually([&] { return !server.has_clients(); }));
    peer.write_line("next");
    ASSERT_TRUE(peer.wait_for_line("subscribed again")) << peer.transcript();
    // Had the second unsubscribe taken the count below 0, this subscribe would leave it at 0.
    EXPECT_TRUE(eventually([&] { return server.has_clients(); }));
    peer.write_line("end");
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();
    server.stop();
}

TEST(ServerZmq, StopIsPromptWhileASubscriberStalls) {
    const auto id = test_support::unique_id("stall");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    auto peer = python_peer("sub_stall", id);
    ASSERT_TRUE(peer.wait_for_line("connected")) << peer.transcript();
    ASSERT_TRUE(eventually([&] { return server.has_clients(); }));
    for (uint64_t n = 0; n < 100; ++n) send_pattern(server, 512, 512, n, 0);  // far more than the peer takes
    test_support::run_with_deadline([&] { server.stop(); }, 20s, "stop with frames queued");
    peer.write_line("end");
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();
}

TEST(ServerZmq, WithoutTrackingHasClientsOnceBoundAndFileIsPrivate) {
    const auto id = test_support::unique_id("plain");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_off);
    EXPECT_TRUE(server.has_clients());
    struct stat info {};
    ASSERT_EQ(::lstat(kn::zmq_utils::id_to_ipc(id.c_str()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    server.stop();
    EXPECT_FALSE(server.has_clients());
}

struct refused_send {
    const char* name;
    kn::image_header header;
    std::size_t pixel_bytes;
    std::size_t audio_bytes;
    bool null_pixels;
};

// Sends whose sizes disagree with their header, or that declare audio without an audio part, are refused
// with a warning and do not count towards the cache.
TEST(ServerZmq, RefusesFramesThatDisagreeWithTheirHeader) {
    test_support::LogCapture log;
    const auto id = test_support::unique_id("refuse");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_off);
    auto wrong_magic = rgba_header(4, 4, 1);
    wrong_magic.magic[0] = 'X';
    auto bpp8 = rgba_header(4, 4, 1);
    bpp8.bytes_per_pixel = 8;
    const refused_send cases[] = {
        {"pixels short", rgba_header(4, 4, 1), 63, 0, false},
        {"pixels long", rgba_header(4, 4, 1), 65, 0, false},
        {"audio declared, none sent", rgba_header(4, 4, 1, 8), 64, 0, false},
        {"audio sent, none declared", rgba_header(4, 4, 1), 64, 8, false},
        {"audio size differs", rgba_header(4, 4, 1, 8), 64, 7, false},
        {"no receivable surface", bpp8, 64, 0, false},
        {"wrong magic", wrong_magic, 64, 0, false},
        {"null pixels", rgba_header(4, 4, 1), 64, 0, true},
        {"zero size", rgba_header(4, 4, 1), 0, 0, false},
    };
    std::vector<unsigned char> pixels(128), audio(16);
    for (const auto& c : cases) {
        server.send_data(c.header, c.null_pixels ? nullptr : pixels.data(), c.pixel_bytes, audio.data(),
                         c.audio_bytes);
        EXPECT_EQ(server.get_cache_header().width, 0u) << c.name;
    }
    server.send_data(rgba_header(4, 4, 1, 8), pixels.data(), 64);  // three-argument form, audio declared
    EXPECT_EQ(server.get_cache_header().width, 0u);

    const auto text = log.text();
    std::size_t warnings = 0;
    for (auto at = text.find("warning server_zmq: send_data"); at != std::string::npos;
         at = text.find("warning server_zmq: send_data", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, std::size(cases) + 1) << text;
    EXPECT_NE(text.find("server_zmq: send_data: invalid params!"), std::string::npos);

    // None of them moved the counter: the next good send is the first and refreshes the cache.
    server.send_data(rgba_header(4, 4, 9), pixels.data(), 64);
    EXPECT_EQ(server.get_cache_header().frame_time, 9.0);
    EXPECT_EQ(server.get_cache_data().size(), 64u);
    server.stop();
}

TEST(ServerZmq, StopTwiceSendAfterStopAndDestructionWithoutStop) {
    test_support::LogCapture log;
    const auto id = test_support::unique_id("life");
    {
        kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc,
                              kn::server_zmq_client_tracking::tracking_on);
        server.stop();
        server.stop();
        std::vector<unsigned char> pixels(64);
        server.send_data(rgba_header(4, 4, 1), pixels.data(), pixels.size());
        EXPECT_NE(log.text().find("server_zmq: send_data: invalid params!"), std::string::npos);
        EXPECT_FALSE(server.has_clients());
    }
    // The destructor stops the keep-alive thread itself.
    kn::server_zmq running(id.c_str(), kn::server_zmq_type::ipc,
                           kn::server_zmq_client_tracking::tracking_off);
    EXPECT_TRUE(running.has_clients());
}

TEST(ServerZmq, UnbindablePublisherIsSocketLessAndSaysWhyOnce) {
    test_support::LogCapture log;
    for (const std::string& id : {std::string("no_such_folder/x"), std::string("x/../victim"),
                                  std::string(".."), std::string(92, 'a')}) {
        kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc,
                              kn::server_zmq_client_tracking::tracking_on);
        EXPECT_FALSE(server.is_bound()) << id;
        EXPECT_NE(server.bind_error().find("refused"), std::string::npos)
            << id << ": " << server.bind_error();
        EXPECT_FALSE(server.has_clients()) << id;
        std::vector<unsigned char> pixels(64);
        server.send_data(rgba_header(4, 4, 1), pixels.data(), pixels.size());
        server.stop();
    }
    EXPECT_NE(log.text().find("identifier refused"), std::string::npos) << log.text();
    // The failed bind was the one report: frames sent afterwards are dropped without a line each.
    EXPECT_EQ(log.text().find("server_zmq: send_data: invalid params!"), std::string::npos);
}

}  // namespace

namespace {

// The socket file never exists with more than owner permissions, even under an umask of 000: a poller
// stats it in a tight loop while a publisher starts.
TEST(ServerZmq, SocketFileIsNeverWiderThanPrivate) {
    const auto id = test_support::unique_id("perm");
    const std::string path = kn::zmq_utils::id_to_ipc(id.c_str());
    const mode_t previous = ::umask(0);
    std::atomic<bool> polling{true};
    std::atomic<mode_t> widest{0};
    std::atomic<int> seen{0};
    std::thread poller([&] {
        while (polling) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) {
                widest = widest | (st.st_mode & 0077);
                ++seen;
            }
        }
    });
    for (int round = 0; round < 20; ++round) {
        kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc,
                              kn::server_zmq_client_tracking::tracking_off);
        EXPECT_TRUE(server.is_bound());
        server.stop();
    }
    polling = false;
    poller.join();
    ::umask(previous);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(widest.load(), 0u) << std::oct << widest.load();
}

// Binding and publishing leave the process umask alone (in a host it is the host's): a sampler reads it
// from /proc/self/status in a tight loop while publishers bind, publish and stop.
TEST(ServerZmq, BindingAndPublishingNeverChangeTheUmask) {
    const auto umask_line = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Umask:", 0) == 0) return line;
        return std::string();
    };
    const std::string initial = umask_line();
    ASSERT_FALSE(initial.empty());
    std::atomic<bool> sampling{true};
    std::atomic<int> samples{0};
    std::atomic<int> changed{0};
    std::thread sampler([&] {
        while (sampling) {
            if (umask_line() != initial) ++changed;
            ++samples;
        }
    });
    const auto id = test_support::unique_id("umask");
    const std::vector<uint8_t> pixels(4 * 4 * 4, 7);
    for (int round = 0; round < 100; ++round) {
        kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc,
                              kn::server_zmq_client_tracking::tracking_on);
        ASSERT_TRUE(server.is_bound()) << server.bind_error();
        server.send_data(rgba_header(4, 4, round), pixels.data(), pixels.size());
        server.stop();
    }
    sampling = false;
    sampler.join();
    EXPECT_GT(samples.load(), 100);
    EXPECT_EQ(changed.load(), 0) << "of " << samples.load() << " samples";
}

// A socket file of another user cannot be taken over: the publisher reports it instead of pretending.
TEST(ServerZmq, EndpointOfAnotherUserIsReported) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    test_support::LogCapture log;
    const auto id = test_support::unique_id("squat");
    const std::string path = kn::zmq_utils::id_to_ipc(id.c_str());
    { std::ofstream(path) << "squatter"; }
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    {
        kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc,
                              kn::server_zmq_client_tracking::tracking_on);
        EXPECT_FALSE(server.is_bound());
        EXPECT_NE(server.bind_error().find("belongs to another user (uid 65534)"), std::string::npos)
            << server.bind_error();
    }
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "squatter");  // not removed
    ::unlink(path.c_str());
}

// A subscriber of `server` (publishing on `id`) that stops reading once it has joined, with the smallest
// receive queue and socket buffer. It has joined when a small frame sent after its connect arrives: until
// then the publisher sends to nobody, and nothing would be held for it.
zmq::socket_t stalled_subscriber(kn::server_zmq& server, zmq::context_t& context, const std::string& id) {
    zmq::socket_t stalled(context, zmq::socket_type::sub);
    stalled.set(zmq::sockopt::rcvhwm, 1);
    stalled.set(zmq::sockopt::rcvbuf, 4096);
    stalled.set(zmq::sockopt::linger, 0);
    stalled.set(zmq::sockopt::subscribe, "");
    stalled.connect(kn::zmq_utils::endpoint(true, id.c_str()));
    std::vector<unsigned char> probe(8 * 4 * 4);
    EXPECT_TRUE(eventually([&] {
        server.send_data(rgba_header(8, 4, 0), probe.data(), probe.size());
        zmq::message_t part;
        bool received = false;
        while (stalled.recv(part, zmq::recv_flags::dontwait)) received = true;
        return received;
    })) << "the subscriber never joined";
    return stalled;
}

// A subscriber that stops reading (receive high-water mark 1) holds frames in the publisher's queue; the
// publisher bounds those bytes and drops what is beyond, counting it.
TEST(ServerZmq, StalledSubscriberCannotQueueUnboundedBytes) {
    const auto id = test_support::unique_id("stall");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_off);
    zmq::context_t context;
    zmq::socket_t stalled = stalled_subscriber(server, context, id);

    const uint32_t width = 3840, height = 2160;  // 33 MB a frame
    const std::size_t frame_bytes = std::size_t{width} * height * 4;
    const int frames = 16;
    std::vector<unsigned char> pixels(frame_bytes, 7);
    for (int n = 0; n < frames; ++n) {
        server.send_data(rgba_header(width, height, static_cast<uint64_t>(n)), pixels.data(), pixels.size());
        std::this_thread::sleep_for(5ms);
    }
    const auto limit = std::max(kn::server_zmq::k_max_bytes_in_flight, 2 * frame_bytes);
    EXPECT_GT(server.dropped_frames(), 0u);
    EXPECT_LE((frames - static_cast<int>(server.dropped_frames())) * frame_bytes, limit + 2 * frame_bytes);
    server.stop();
}

}  // namespace

// Lent buffers count as in flight from the moment they are lent: with a stalled subscriber the publisher
// refuses to lend beyond the bound (a dropped frame, counted), never sends a refused buffer, and gets
// every buffer back once the messaging library lets go of the queued messages.
TEST(ServerZmq, LentBuffersAreBoundedAndAllComeBack) {
    const auto id = test_support::unique_id("lent");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_off);
    zmq::context_t context;
    zmq::socket_t stalled = stalled_subscriber(server, context, id);

    const auto header = rgba_header(3840, 2160, 0);
    const std::size_t frame_bytes = header.payload_size();
    const auto limit = std::max(kn::server_zmq::k_max_bytes_in_flight, 2 * frame_bytes);
    int lent = 0;
    int refused = 0;
    for (int n = 0; n < 16; ++n) {
        kn::frame_buffer pixels = server.frame_buffer_for(frame_bytes);
        if (!pixels) {
            ++refused;
            server.send_frame(header, std::move(pixels), nullptr, 0);  // sends nothing
            continue;
        }
        ++lent;
        EXPECT_LE(server.bytes_in_flight(), limit);
        std::memset(pixels.data(), n, pixels.size());
        server.send_frame(header, std::move(pixels), nullptr, 0);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(server.dropped_frames(), static_cast<uint64_t>(refused));
    EXPECT_LE(lent * frame_bytes, limit + frame_bytes);
    const std::size_t before = server.bytes_in_flight();
    stalled.close();
    EXPECT_TRUE(eventually([&] { return server.bytes_in_flight() < before; }, 10s))
        << "a closed subscriber's queue still holds the buffers";
    server.stop();
    EXPECT_EQ(server.bytes_in_flight(), 0u);
    EXPECT_FALSE(server.frame_buffer_for(64)) << "a stopped publisher lends nothing";
}
