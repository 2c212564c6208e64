// Frames per second and GB/s of RGBA8 frames over loopback TCP (frame server into frame client) beside the
// ZeroMQ ipc transport and a memcpy of the same size, in one run, with the page faults per frame of the
// publisher's and the subscriber's threads after a warm-up. Sender and receiver share the process; the
// sender keeps at most a few frames in flight, so no transport drops frames and both are compared alike.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame_pool.h"
#include "kwel/network/client_zmq.h"
#include "kwel/network/server_zmq.h"
#include "kwel/network/steady_clock.h"
#include "kwel/network/tcp_client.h"
#include "kwel/network/tcp_server.h"
#include "stamped_frames.h"

namespace {

namespace kn = kwel::network;

constexpr int k_pool_slots = 4;
constexpr uint64_t k_in_flight = 3;
// Where the sender's frame memory can be read, it runs one frame further ahead during the warm-up, so that
// the frames it holds peak above what the measured frames reach (it lets go of a buffer some time after the
// receiver has the frame).
constexpr uint64_t k_warm_up_in_flight = k_in_flight + 1;
// Frames sent before the measured ones: buffers of both sides are made and first touched meanwhile.
constexpr uint64_t k_warm_up_frames = 30;
// How many frames the sender holds at most depends on timing and may peak late: where its frame memory
// can be read, the warm-up goes on until that memory has not grown for this many frames in a row...
constexpr uint64_t k_steady_frames = 100;
// ...but for no more frames than this in all.
constexpr uint64_t k_max_warm_up_frames = 600;

// The threads of this process.
std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ids;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoll(entry->d_name)));
    closedir(tasks);
    return ids;
}

// Page faults (minor and major) of these threads of this process so far.
long long thread_faults(const std::set<pid_t>& ids) {
    long long faults = 0;
    for (const pid_t id : ids) {
        FILE* stat = std::fopen(("/proc/self/task/" + std::to_string(id) + "/stat").c_str(), "r");
        if (!stat) continue;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof(line), stat) != nullptr;
        std::fclose(stat);
        // After the name in parentheses: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt,
        // majflt.
        const char* fields = read ? std::strrchr(line, ')') : nullptr;
        long long minor = 0, major = 0;
        if (fields &&
            std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %lld %*u %lld", &minor, &major) == 2)
            faults += minor + major;
    }
    return faults;
}

long long process_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The threads that appeared since `before`.
std::set<pid_t> new_threads(const std::set<pid_t>& before) {
    std::set<pid_t> added;
    for (const pid_t id : thread_ids())
        if (!before.count(id)) added.insert(id);
    return added;
}

struct counting_receiver {
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> bad{0};
    tool::frame_pool pool{k_pool_slots, [this](const tool::received_frame& f) {
                              if (!bench::stamp_intact(f)) ++bad;
                              ++count;
                          }};
};

// Sends frame `n` through `server` once it is at most `ahead` frames ahead of the receiver (or the deadline
// passed).
void send_frame(kn::server_consumer& server, counting_receiver& receiver, kn::image_header& header,
                std::vector<unsigned char>& pixels, uint64_t n, uint64_t ahead,
                std::chrono::steady_clock::time_point deadline) {
    while (n > receiver.count + ahead && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    header.frame_time = static_cast<double>(n);
    bench::stamp_frame(pixels.data(), pixels.size(), n);
    server.send_data(header, pixels.data(), pixels.size());
}

// Waits until the receiver has `count` frames or the deadline passed.
void wait_received(const counting_receiver& receiver, uint64_t count,
                   std::chrono::steady_clock::time_point deadline) {
    while (receiver.count < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// Sends frames `first` to `end` - 1 through `server`, at most k_in_flight ahead of the receiver, and waits
// until the receiver has as many as were sent or the deadline passed.
void send_frames(kn::server_consumer& server, counting_receiver& receiver, kn::image_header& header,
                 std::vector<unsigned char>& pixels, uint64_t first, uint64_t end,
                 std::chrono::steady_clock::time_point deadline) {
    for (uint64_t n = first; n < end; ++n)
        send_frame(server, receiver, header, pixels, n, k_in_flight, deadline);
    wait_received(receiver, end, deadline);
}

// The warm-up: k_warm_up_frames frames, k_in_flight ahead; or, if `frame_memory` reads the sender's frame
// memory, k_warm_up_in_flight ahead and until that memory has not grown for k_steady_frames frames, so that
// no buffer is first made during the measured frames. Returns the number of frames sent, all received
// unless the deadline passed.
uint64_t warm_up(kn::server_consumer& server, counting_receiver& receiver, kn::image_header& header,
                 std::vector<unsigned char>& pixels, const std::function<std::size_t()>& frame_memory,
                 std::chrono::steady_clock::time_point deadline) {
    const uint64_t ahead = frame_memory ? k_warm_up_in_flight : k_in_flight;
    uint64_t end = 0;
    for (; end < k_warm_up_frames; ++end) send_frame(server, receiver, header, pixels, end, ahead, deadline);
    if (frame_memory) {
        std::size_t most = frame_memory();
        for (uint64_t steady = 0; steady < k_steady_frames && end < k_max_warm_up_frames &&
                                  std::chrono::steady_clock::now() < deadline;
             ++end) {
            send_frame(server, receiver, header, pixels, end, ahead, deadline);
            const std::size_t memory = frame_memory();
            steady = memory > most ? 0 : steady + 1;
            most = std::max(most, memory);
        }
    }
    wait_received(receiver, end, deadline);
    return end;
}

// Sends `frames` numbered frames through `server` after the warm-up and reports; the subscriber's page
// faults are those of its own threads, the publisher's those of every other thread. `frame_memory`, if
// set, reads the bytes of frame buffers the sender holds, in use or spare.
void run_frames(benchmark::State& state, kn::server_consumer& server, counting_receiver& receiver,
                const std::set<pid_t>& subscriber_threads, const std::function<std::size_t()>& frame_memory) {
    kn::image_header header;
    header.width = static_cast<uint32_t>(state.range(0));
    header.height = static_cast<uint32_t>(state.range(1));
    header.bytes_per_pixel = 4;
    const auto frames = static_cast<uint64_t>(state.range(2));
    const std::size_t size = header.payload_size();
    std::vector<unsigned char> pixels(size, 0x80);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto _ : state) {
        const uint64_t first = warm_up(server, receiver, header, pixels, frame_memory, deadline);
        const uint64_t warm = receiver.count, warm_bad = receiver.bad;
        const long long faults_before = process_faults(),
                        subscriber_before = thread_faults(subscriber_threads);
        const auto start = kn::steady_now_ns();
        send_frames(server, receiver, header, pixels, first, first + frames, deadline);
        const double seconds = static_cast<double>(kn::steady_now_ns() - start) * 1e-9;
        const uint64_t got = receiver.count - warm;
        const long long subscriber_faults = thread_faults(subscriber_threads) - subscriber_before;
        const long long publisher_faults = process_faults() - faults_before - subscriber_faults;
        state.SetIterationTime(seconds);
        const double fps = static_cast<double>(got) / seconds;
        const double gbps = fps * static_cast<double>(size) * 1e-9;
        const double per_frame = 1.0 / static_cast<double>(got != 0 ? got : 1);
        state.counters["fps"] = fps;
        state.counters["GB/s"] = gbps;
        state.counters["lost"] = static_cast<double>(frames - got);
        state.counters["corrupt"] = static_cast<double>(receiver.bad - warm_bad);
        state.counters["pub_faults/frame"] = static_cast<double>(publisher_faults) * per_frame;
        state.counters["sub_faults/frame"] = static_cast<double>(subscriber_faults) * per_frame;
        state.counters["memcpy_ratio"] = gbps * 1e9 * bench::memcpy_seconds_per_byte(size);
    }
}

// Args: width, height, frames.
void BM_tcp_loopback(benchmark::State& state) {
    counting_receiver receiver;
    kn::server server(0);
    const auto before_client = thread_ids();
    kn::client client(receiver.pool, "127.0.0.1", server.local_port());
    client.start(nullptr);
    while (!server.has_clients()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto subscriber_threads = new_threads(before_client);
    run_frames(state, server, receiver, subscriber_threads,
               [&server] { return server.frame_bytes_in_use() + server.spare_bytes(); });
    client.stop();
    server.stop();
}

void BM_zmq_ipc(benchmark::State& state) {
    counting_receiver receiver;
    static int run = 0;
    const std::string id = "tcp_bench_" + std::to_string(getpid()) + "_" + std::to_string(run++);
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    const auto before_client = thread_ids();
    kn::client_zmq client(receiver.pool, id.c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    while (!server.has_clients()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The keep-alive may have delivered a first frame before any was sent: count from here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto subscriber_threads = new_threads(before_client);
    receiver.count = 0;
    run_frames(state, server, receiver, subscriber_threads, {});
    client.stop();
    server.stop();
}

void BM_memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1)) * 4;
    std::vector<unsigned char> src(size, 1), dst(size, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The cases of both transports: one timed run of each frame size.
void transport_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "frames"})
        ->Args({1920, 1080, 600})
        ->Args({3840, 2160, 300})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_memcpy)->Args({1920, 1080})->Args({3840, 2160});
BENCHMARK(BM_tcp_loopback)->Apply(transport_cases);
BENCHMARK(BM_zmq_ipc)->Apply(transport_cases);

}  // namespace

BENCHMARK_MAIN();
