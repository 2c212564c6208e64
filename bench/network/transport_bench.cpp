// Two-process frame transport benchmark: the system's publisher in this process sends from its lent
// buffers into the system's subscriber's pool in a child process; rates, losses and cost per pixel are
// reported as ratios to a memcpy of the same size measured in the same run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame_pool.h"
#include "kwel/core/large_allocations.h"
#include "kwel/network/client_zmq.h"
#include "kwel/network/server_zmq.h"
#include "kwel/network/steady_clock.h"
#include "stamped_frames.h"

extern char** environ;

namespace {

namespace kn = kwel::network;
using namespace std::chrono_literals;

// CPU seconds of every thread of this process so far, its page faults and its peak resident memory.
struct process_usage {
    double cpu_seconds = 0;
    long long page_faults = 0;
    long long peak_kib = 0;
};

// The peak of this process's own memory (getrusage's figure would include its spawning parent's).
long long peak_resident_kib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long long kib = 0;
    while (std::fgets(line, sizeof(line), status))
        if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

process_usage usage_so_far() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt + usage.ru_majflt,
            peak_resident_kib()};
}

constexpr int k_pool_slots = 4;

// Subscriber side: counts intact frames (their number stamped at both ends) and their arrival times, and
// answers each "report" line on stdin with one line of figures.
int run_subscriber(const char* id) {
    kwel::core::keep_large_allocations();
    std::atomic<uint64_t> count{0}, bad{0};
    std::atomic<int64_t> first_ns{0}, last_ns{0};
    tool::frame_pool pool(k_pool_slots, [&](const tool::received_frame& f) {
        if (!bench::stamp_intact(f)) ++bad;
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
        if (std::strncmp(line, "reset", 5) == 0) {
            count = 0;
            bad = 0;
        }
        const process_usage usage = usage_so_far();
        std::printf("%llu %lld %lld %llu %.6f %lld %lld\n", static_cast<unsigned long long>(count.load()),
                    static_cast<long long>(first_ns.load()), static_cast<long long>(last_ns.load()),
                    static_cast<unsigned long long>(bad.load()), usage.cpu_seconds, usage.page_faults,
                    usage.peak_kib);
        std::fflush(stdout);
    }
    client.stop();
    return 0;
}

struct report {
    unsigned long long count = 0, bad = 0;
    long long first_ns = 0, last_ns = 0;
    process_usage usage;
};

// The subscriber as a child process of this program, driven through its standard input and output.
class subscriber_process {
public:
    subscriber_process(const std::string& self, const std::string& id) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--subscriber"),
                                const_cast<char*>(id.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (spawned != 0) throw std::runtime_error("spawn");
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
        char line[64];
        if (!std::fgets(line, sizeof(line), from_)) throw std::runtime_error("subscriber did not start");
    }
    ~subscriber_process() {
        std::fprintf(to_, "quit\n");
        std::fclose(to_);
        std::fclose(from_);
        waitpid(pid_, nullptr, 0);
    }
    subscriber_process(const subscriber_process&) = delete;
    subscriber_process& operator=(const subscriber_process&) = delete;

    report ask(const char* command = "report") {
        report r;
        std::fprintf(to_, "%s\n", command);
        std::fflush(to_);
        if (std::fscanf(from_, "%llu %lld %lld %llu %lf %lld %lld", &r.count, &r.first_ns, &r.last_ns, &r.bad,
                        &r.usage.cpu_seconds, &r.usage.page_faults, &r.usage.peak_kib) != 7)
            throw std::runtime_error("subscriber report");
        return r;
    }
    // Once the publisher has nothing left in flight: waits until every frame arrived or the count
    // stopped growing for a second.
    report settle(const kn::server_zmq& server, unsigned long long expected) {
        while (server.bytes_in_flight() != 0) std::this_thread::sleep_for(10ms);
        report last = ask();
        auto grew = std::chrono::steady_clock::now();
        while (last.count < expected && std::chrono::steady_clock::now() - grew < 1s) {
            std::this_thread::sleep_for(20ms);
            const report next = ask();
            if (next.count != last.count) grew = std::chrono::steady_clock::now();
            last = next;
        }
        return last;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

struct run_case {
    uint32_t width, height;
    uint64_t frames;
    int rate;  // frames per second; 0 sends as fast as the publisher lends buffers
};

struct result {
    run_case what;
    report got;
    uint64_t refused = 0;  // buffers the publisher refused (retried when unpaced, dropped when paced)
    double fps = 0;
    double bytes_per_second = 0;
    double ns_per_pixel = 0;
    double memcpy_ratio = 0;      // delivered bytes per second over memcpy's bytes per second
    double cpu_ns_per_pixel = 0;  // CPU of both processes, every thread
    double cpu_memcpy_ratio = 0;  // memcpy's CPU per frame over the transport's
    double publisher_faults_per_frame = 0;
    double subscriber_faults_per_frame = 0;
};

// Stamps the frame's number at both ends of a lent buffer. A producer writes its frame into the buffer
// in place of an own one, so filling it is the producer's work, not the transport's: it is done only
// while warming up, when every buffer is new.
void stamp_frame(kn::frame_buffer& buffer, uint64_t n, bool fill) {
    if (fill) std::memset(buffer.data(), static_cast<int>(n & 0x7F), buffer.size());
    bench::stamp_frame(buffer.data(), buffer.size(), n);
}

// Sends `frames` frames at `rate` per second; unpaced (rate 0) a refused buffer is asked for again
// until the publisher lends one, paced the frame is dropped. Answers the refusals.
uint64_t send_frames(kn::server_zmq& server, kn::image_header header, uint64_t frames, int rate, bool fill) {
    uint64_t refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 0; n < frames; ++n) {
        if (rate > 0)
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(1000000000LL * n / rate));
        kn::frame_buffer buffer = server.frame_buffer_for(header.payload_size());
        while (!buffer && rate == 0) {
            ++refused;
            std::this_thread::sleep_for(200us);
            buffer = server.frame_buffer_for(header.payload_size());
        }
        if (!buffer) {
            ++refused;
            continue;
        }
        stamp_frame(buffer, n, fill);
        header.frame_time = static_cast<double>(n);
        server.send_frame(header, std::move(buffer), nullptr, 0);
    }
    return refused;
}

result run(const std::string& self, const run_case& c, int index) {
    const std::string id = "bench_" + std::to_string(getpid()) + "_" + std::to_string(index);
    kn::image_header header;
    header.width = c.width;
    header.height = c.height;
    header.bytes_per_pixel = 4;
    const std::size_t size = header.payload_size();

    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_on);
    subscriber_process subscriber(self, id);
    while (!server.has_clients()) std::this_thread::sleep_for(5ms);
    // Warm-up, unpaced, until the publisher refused a buffer once: as many frames are in flight then as a
    // steady stream keeps there, so every buffer it needs exists, and both processes have faulted theirs in.
    // A keep-alive may also have reached the pool. Counting starts afresh after it.
    constexpr uint64_t k_min_warm_up = 12, k_max_warm_up = 400;
    uint64_t warm_up = 0;
    for (uint64_t refused = 0; warm_up < k_max_warm_up && (warm_up < k_min_warm_up || refused == 0);
         ++warm_up)
        refused += send_frames(server, header, 1, 0, true);
    subscriber.settle(server, warm_up);
    const process_usage subscriber_before = subscriber.ask("reset").usage;
    const process_usage publisher_before = usage_so_far();

    result r{c, {}};
    r.refused = send_frames(server, header, c.frames, c.rate, false);
    r.got = subscriber.settle(server, c.frames);
    const process_usage publisher_after = usage_so_far();
    const double cpu = publisher_after.cpu_seconds - publisher_before.cpu_seconds + r.got.usage.cpu_seconds -
                       subscriber_before.cpu_seconds;
    const long long publisher_faults = publisher_after.page_faults - publisher_before.page_faults;
    const long long subscriber_faults = r.got.usage.page_faults - subscriber_before.page_faults;
    server.stop();

    const double seconds = static_cast<double>(r.got.last_ns - r.got.first_ns) * 1e-9;
    if (r.got.count > 1 && seconds > 0) {
        r.fps = static_cast<double>(r.got.count - 1) / seconds;
        r.bytes_per_second = r.fps * static_cast<double>(size);
        r.ns_per_pixel = 1e9 / (r.fps * static_cast<double>(c.width) * c.height);
        const double copy = bench::memcpy_seconds_per_byte(size);
        r.memcpy_ratio = r.bytes_per_second * copy;
        r.cpu_ns_per_pixel = cpu * 1e9 / static_cast<double>(r.got.count * c.width * c.height);
        r.cpu_memcpy_ratio = copy * static_cast<double>(r.got.count * size) / cpu;
        r.publisher_faults_per_frame =
            static_cast<double>(publisher_faults) / static_cast<double>(r.got.count);
        r.subscriber_faults_per_frame =
            static_cast<double>(subscriber_faults) / static_cast<double>(r.got.count);
    }
    return r;
}

void print(const result& r) {
    std::printf(
        "%5ux%-5u %3d/s %4llu frames: %7.2f fps, %6.2f GB/s, %5.2f ns/pixel, %5.1f %% of memcpy; "
        "CPU %5.2f ns/pixel, %5.1f %% of memcpy's; page faults/frame %.0f publisher, %.0f subscriber; "
        "subscriber peak %lld MiB; lost %llu, corrupt %llu, refused %llu\n",
        r.what.width, r.what.height, r.what.rate, static_cast<unsigned long long>(r.what.frames), r.fps,
        r.bytes_per_second * 1e-9, r.ns_per_pixel, 100 * r.memcpy_ratio, r.cpu_ns_per_pixel,
        100 * r.cpu_memcpy_ratio, r.publisher_faults_per_frame, r.subscriber_faults_per_frame,
        r.got.usage.peak_kib / 1024, static_cast<unsigned long long>(r.what.frames - r.got.count), r.got.bad,
        static_cast<unsigned long long>(r.refused));
}

std::string self_path() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("/proc/self/exe");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--subscriber") == 0) return run_subscriber(argv[2]);
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        if (!help) std::fprintf(stderr, "transport_bench: unknown argument %s\n", argv[1]);
        std::fprintf(help ? stdout : stderr, "usage: transport_bench (takes no arguments)\n");
        return help ? 0 : 2;
    }
    signal(SIGPIPE, SIG_IGN);
    kwel::core::keep_large_allocations();  // as in every program that moves frames
    const std::string self = self_path();

    const run_case cases[] = {
        {3840, 2160, 300, 60},  // 5 s paced: nothing may be lost
        {3840, 2160, 200, 0},
        {7680, 4320, 60, 0},
        {1920, 1080, 600, 0},
    };
    std::vector<result> results;
    int index = 0;
    for (const run_case& c : cases) {
        results.push_back(run(self, c, index++));
        print(results.back());
    }
    const result& paced = results[0];
    const result& uhd = results[1];
    const result& full_uhd = results[2];
    const double cliff = uhd.ns_per_pixel > 0 ? full_uhd.ns_per_pixel / uhd.ns_per_pixel : 0;
    const double cpu_cliff = uhd.cpu_ns_per_pixel > 0 ? full_uhd.cpu_ns_per_pixel / uhd.cpu_ns_per_pixel : 0;
    std::printf("\n3840x2160 at 60/s: %llu of %llu frames lost (goal 0)\n",
                static_cast<unsigned long long>(paced.what.frames - paced.got.count),
                static_cast<unsigned long long>(paced.what.frames));
    std::printf("3840x2160 unpaced: %.1f %% of a memcpy of the same size (goal >= 25 %%); in CPU %.1f %%\n",
                100 * uhd.memcpy_ratio, 100 * uhd.cpu_memcpy_ratio);
    std::printf("7680x4320 cost per pixel / 3840x2160's: %.2f (goal <= 1.5); in CPU %.2f\n", cliff,
                cpu_cliff);
    return 0;
}
