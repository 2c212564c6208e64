// Frames per second and GB/s from the system's publisher in this process into the system's subscriber's
// pool in a child process, with lost frames counted, next to a plain memcpy of the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "frame_pool.h"
#include "kwel/network/client_zmq.h"
#include "kwel/network/server_zmq.h"
#include "kwel/network/steady_clock.h"

extern char** environ;

namespace {

namespace kn = kwel::network;
constexpr int k_pool_slots = 4;
std::string g_self;

// Subscriber side: counts intact frames (number stamped at both ends) and their arrival times.
int run_subscriber(const char* id) {
    std::atomic<uint64_t> count{0}, bad{0};
    std::atomic<int64_t> first_ns{0}, last_ns{0};
    tool::frame_pool pool(k_pool_slots, [&](const tool::received_frame& f) {
        uint64_t head = 0, tail = 0;
        std::memcpy(&head, f.pixels, sizeof(head));
        std::memcpy(&tail, f.pixels + f.pixel_bytes - sizeof(tail), sizeof(tail));
        if (head != tail || head != static_cast<uint64_t>(f.header.frame_time)) ++bad;
        const auto now = kn::steady_now_ns();
        if (count++ == 0) first_ns = now;
        last_ns = now;
    });
    kn::client_zmq client(pool, id, kn::client_zmq_type::ipc);
    client.start(nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof(line), stdin) && std::strncmp(line, "quit", 4) != 0) {
        std::printf("%llu %lld %lld %llu\n", static_cast<unsigned long long>(count.load()),
                    static_cast<long long>(first_ns.load()), static_cast<long long>(last_ns.load()),
                    static_cast<unsigned long long>(bad.load()));
        std::fflush(stdout);
    }
    client.stop();
    return 0;
}

struct subscriber_process {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    explicit subscriber_process(const std::string& id) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv{g_self.data(), const_cast<char*>("--subscriber"),
                                const_cast<char*>(id.c_str()), nullptr};
        if (posix_spawn(&pid, g_self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to = fdopen(in[1], "w");
        from = fdopen(out[0], "r");
        char line[64];
        if (!std::fgets(line, sizeof(line), from)) throw std::runtime_error("subscriber did not start");
    }
    ~subscriber_process() {
        std::fprintf(to, "quit\n");
        std::fclose(to);
        std::fclose(from);
        waitpid(pid, nullptr, 0);
    }
    struct report {
        unsigned long long count = 0, bad = 0;
        long long first_ns = 0, last_ns = 0;
    };
    report ask() {
        report r;
        std::fprintf(to, "report\n");
        std::fflush(to);
        if (std::fscanf(from, "%llu %lld %lld %llu", &r.count, &r.first_ns, &r.last_ns, &r.bad) != 4)
            throw std::runtime_error("subscriber report");
        return r;
    }
    // Waits until every frame arrived or the count stops growing.
    report settle(unsigned long long expected) {
        report last = ask();
        while (last.count < expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const report next = ask();
            if (next.count == last.count) return next;
            last = next;
        }
        return last;
    }
};

double memcpy_gbps(std::size_t size) {
    std::vector<unsigned char> src(size, 1), dst(size, 2);
    constexpr int rounds = 20;
    const auto start = kn::steady_now_ns();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return static_cast<double>(size) * rounds / static_cast<double>(kn::steady_now_ns() - start);
}

// Args: width, height, frames, frames per second (0: as fast as the publisher goes).
void BM_publish_to_subscriber(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const auto frames = static_cast<uint64_t>(state.range(2));
    const auto rate = state.range(3);
    static int run = 0;
    const std::string id = "bench_" + std::to_string(getpid()) + "_" + std::to_string(run++);

    kn::image_header header;
    header.width = width;
    header.height = height;
    header.bytes_per_pixel = 4;
    const std::size_t size = header.payload_size();
    std::vector<unsigned char> pixels(size, 0x80);

    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    subscriber_process subscriber(id);
    while (!server.has_clients()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t n = 0; n < frames; ++n) {
            if (rate > 0)
                std::this_thread::sleep_until(start + std::chrono::nanoseconds(1000000000LL * n / rate));
            header.frame_time = static_cast<double>(n);
            std::memcpy(pixels.data(), &n, sizeof(n));
            std::memcpy(pixels.data() + size - sizeof(n), &n, sizeof(n));
            server.send_data(header, pixels.data(), size);
        }
        const auto got = subscriber.settle(frames);
        const double seconds = static_cast<double>(got.last_ns - got.first_ns) * 1e-9;
        state.SetIterationTime(seconds > 0 ? seconds : 1e-9);
        const double fps = got.count > 1 ? static_cast<double>(got.count - 1) / seconds : 0;
        const double gbps = fps * static_cast<double>(size) * 1e-9;
        const double copy = memcpy_gbps(size);
        state.counters["fps"] = fps;
        state.counters["GB/s"] = gbps;
        state.counters["lost"] = static_cast<double>(frames - got.count);
        state.counters["corrupt"] = static_cast<double>(got.bad);
        state.counters["memcpy_GB/s"] = copy;
        state.counters["ratio"] = gbps / copy;
    }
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

BENCHMARK(BM_memcpy)->Args({1920, 1080})->Args({3840, 2160});
BENCHMARK(BM_publish_to_subscriber)
    ->ArgNames({"w", "h", "frames", "fps"})
    ->Args({1920, 1080, 600, 0})
    ->Args({3840, 2160, 300, 0})
    ->Args({1920, 1080, 300, 60})
    ->Args({3840, 2160, 300, 60})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--subscriber") == 0) return run_subscriber(argv[2]);
    g_self = "/proc/self/exe";
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0) g_self.assign(path, static_cast<std::size_t>(length));
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
