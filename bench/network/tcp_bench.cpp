// Frames per second and GB/s of RGBA8 frames over loopback TCP (frame server into frame client) beside the
// ZeroMQ ipc transport and a memcpy of the same size, in one run. Sender and receiver share the process;
// the sender keeps at most a few frames in flight, so no transport drops frames and both are compared alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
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

struct counting_receiver {
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> bad{0};
    tool::frame_pool pool{k_pool_slots, [this](const tool::received_frame& f) {
                              if (!bench::stamp_intact(f)) ++bad;
                              ++count;
                          }};
};

// Sends `frames` numbered frames through `server`, at most k_in_flight ahead of the receiver, and reports.
void run_frames(benchmark::State& state, kn::server_consumer& server, counting_receiver& receiver) {
    kn::image_header header;
    header.width = static_cast<uint32_t>(state.range(0));
    header.height = static_cast<uint32_t>(state.range(1));
    header.bytes_per_pixel = 4;
    const auto frames = static_cast<uint64_t>(state.range(2));
    const std::size_t size = header.payload_size();
    std::vector<unsigned char> pixels(size, 0x80);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto _ : state) {
        const auto start = kn::steady_now_ns();
        for (uint64_t n = 0; n < frames; ++n) {
            while (n > receiver.count + k_in_flight && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            header.frame_time = static_cast<double>(n);
            bench::stamp_frame(pixels.data(), size, n);
            server.send_data(header, pixels.data(), size);
        }
        while (receiver.count < frames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const double seconds = static_cast<double>(kn::steady_now_ns() - start) * 1e-9;
        state.SetIterationTime(seconds);
        const double fps = static_cast<double>(receiver.count) / seconds;
        const double gbps = fps * static_cast<double>(size) * 1e-9;
        state.counters["fps"] = fps;
        state.counters["GB/s"] = gbps;
        state.counters["lost"] = static_cast<double>(frames - receiver.count);
        state.counters["corrupt"] = static_cast<double>(receiver.bad);
        state.counters["memcpy_ratio"] = gbps * 1e9 * bench::memcpy_seconds_per_byte(size);
    }
}

// Args: width, height, frames.
void BM_tcp_loopback(benchmark::State& state) {
    counting_receiver receiver;
    kn::server server(0);
    kn::client client(receiver.pool, "127.0.0.1", server.local_port());
    client.start(nullptr);
    while (!server.has_clients()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run_frames(state, server, receiver);
    client.stop();
    server.stop();
}

void BM_zmq_ipc(benchmark::State& state) {
    counting_receiver receiver;
    static int run = 0;
    const std::string id = "tcp_bench_" + std::to_string(getpid()) + "_" + std::to_string(run++);
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    kn::client_zmq client(receiver.pool, id.c_str(), kn::client_zmq_type::ipc);
    client.start(nullptr);
    while (!server.has_clients()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The keep-alive may have delivered a first frame before any was sent: count from here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiver.count = 0;
    run_frames(state, server, receiver);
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
