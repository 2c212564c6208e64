// The plug-ins' frame paths inside a host process at 3840x2160 and 60 frames a second: the OpenFX plug-in
// rendering and exporting full-size frames (DaVinci Resolve's host name), and the transmit plug-in pushing
// frames with audio while the clock plays (at the size it asks of the editor). Each row runs in a fresh
// process (allocator settings a plug-in made would outlive it) while a tintara-tool subscriber process counts
// what arrives. An earlier build's plug-ins (--before-ofx, --before-transmit) run in rows of their own,
// alternating with today's, so both are measured in one run. CPU per frame is the host process's, less the
// host's own frame making. Subscriber and row processes are this program again (--count-frames ID, --row KIND
// PATH --seconds S).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "kwel/core/large_allocations.h"
#include "kwel/network/image_header.h"
#include "kwel/network/zmq_utils.h"
#include "tools/ofx_host/host.h"
#include "tools/transmit_host/host.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int k_width = 3840;
constexpr int k_height = 2160;
constexpr int k_rate = 60;
constexpr auto k_frame_time = std::chrono::nanoseconds(1000000000 / k_rate);
constexpr int k_warm_up_frames = 2 * k_rate;

const char* const k_usage =
    "usage: plugin_frames_bench [--seconds S] [--rounds R] [--before-ofx BUNDLE] [--before-transmit FILE]\n";

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// ---- The row, in a process of its own: a host with one plug-in, frames at 60 per second. ----

// What a row's host does per frame; `host_cpu` gathers the thread CPU of the host's own work.
struct frame_source {
    virtual ~frame_source() = default;
    virtual bool ready() const = 0;
    virtual bool frame(int n, double& host_cpu) = 0;
};

class ofx_export final : public frame_source {
public:
    explicit ofx_export(const std::string& bundle)
        : m_host(ofx_host::host_options{"DaVinciResolve", std::make_shared<ofx_host::cpu_image_provider>()}) {
        std::string error;
        if (!m_host.open_bundle(bundle, error)) {
            std::fprintf(stderr, "plugin_frames_bench: %s\n", error.c_str());
            return;
        }
        OfxStatus status = kOfxStatOK;
        if (m_host.load() != kOfxStatOK || m_host.describe() != kOfxStatOK ||
            m_host.describe_in_context(kOfxImageEffectContextFilter) != kOfxStatOK)
            return;
        m_instance = m_host.create_instance(kOfxImageEffectContextFilter, status);
        if (!m_instance || m_host.set_param(*m_instance, "param_remote_quality", "0") != kOfxStatOK) return;
        auto source = std::make_shared<ofx_host::host_frame>(
            ofx_host::host_frame::make({0, 0, k_width, k_height}, kOfxBitDepthFloat, kOfxImageComponentRGBA));
        for (std::size_t i = 0; i < source->pixels.size(); ++i)
            source->pixels[i] = static_cast<uint8_t>(i * 7);
        m_instance->find_clip("Source")->set_frame(source);
        m_instance->find_clip("Output")->set_frame(
            std::make_shared<ofx_host::host_frame>(ofx_host::host_frame::make(
                {0, 0, k_width, k_height}, kOfxBitDepthFloat, kOfxImageComponentRGBA)));
        m_ready = true;
    }
    bool ready() const override { return m_ready; }
    bool frame(int n, double&) override {
        return m_host.render(*m_instance, {static_cast<double>(n), {0, 0, k_width, k_height}}) == kOfxStatOK;
    }

private:
    ofx_host::host m_host;
    ofx_host::effect* m_instance = nullptr;
    bool m_ready = false;
};

class transmit_push final : public frame_source {
public:
    explicit transmit_push(const std::string& plugin) {
        std::string error;
        if (!m_editor.load(plugin, error)) {
            std::fprintf(stderr, "plugin_frames_bench: %s\n", error.c_str());
            return;
        }
        m_editor.set_sequence(k_width, k_height, transmit_host::k_ticks_per_second / k_rate);
        m_editor.set_audio(2, 48000.0f);
        tmVideoMode mode{};
        auto& table = m_editor.table();
        m_ready = m_editor.call_entry() == 0 &&
                  table.Startup(&m_editor.std_parms(), &m_editor.plugin_info()) == 0 &&
                  table.CreateInstance(&m_editor.std_parms(), &m_editor.instance()) == 0 &&
                  table.QueryVideoMode(&m_editor.std_parms(), &m_editor.instance(), 0, &mode) == 0 &&
                  table.ActivateDeactivate(&m_editor.std_parms(), &m_editor.instance(),
                                           PrActivationEvent_PlayerActivated, 1, 1) == 0 &&
                  m_editor.start_clock(tmPlayMode_Playing) == 0;
        // The editor renders frames at the size the plug-in asked for.
        m_width = mode.outWidth;
        m_height = mode.outHeight;
    }
    ~transmit_push() override {
        if (!m_ready) return;
        auto& table = m_editor.table();
        table.StopPlaybackClock(&m_editor.std_parms(), &m_editor.instance());
        table.DisposeInstance(&m_editor.std_parms(), &m_editor.instance());
        table.Shutdown(&m_editor.std_parms());
    }
    bool ready() const override { return m_ready; }
    bool frame(int n, double& host_cpu) override {
        double started = thread_cpu_seconds();
        transmit_host::host_frame& frame = m_editor.make_frame(m_width, m_height, m_width * 4, n);
        host_cpu += thread_cpu_seconds() - started;
        const tmLabeledFrame record{reinterpret_cast<PPixHand>(&frame), {}};
        tmPushVideo push{};
        push.inTime = n * m_editor.frame_duration();
        push.inFrames = &record;
        push.inFrameCount = 1;
        const bool pushed =
            m_editor.table().PushVideo(&m_editor.std_parms(), &m_editor.instance(), &push) == 0;
        started = thread_cpu_seconds();
        m_editor.release_frames({&frame});
        host_cpu += thread_cpu_seconds() - started;
        return pushed;
    }

private:
    transmit_host::host m_editor;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_ready = false;
};

// Plays `count` frames at 60 per second; false when one failed.
bool play(frame_source& source, int first, int count, double& host_cpu) {
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
        std::this_thread::sleep_until(start + n * k_frame_time);
        if (!source.frame(first + n, host_cpu)) return false;
    }
    return true;
}

// Warms up for two seconds, says "ready", waits for "go" on standard input, plays and reports
// "sent N cpu_s C wall_s W".
int run_row(const std::string& kind, const std::string& path, int seconds) {
    std::unique_ptr<frame_source> source;
    if (kind == "ofx") {
        source = std::make_unique<ofx_export>(path);
    } else {
        source = std::make_unique<transmit_push>(path);
    }
    double ignored = 0.0;
    if (!source->ready() || !play(*source, 0, k_warm_up_frames, ignored)) {
        std::fprintf(stderr, "plugin_frames_bench: the %s plug-in %s did not play\n", kind.c_str(),
                     path.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char word[8] = {};
    if (std::fgets(word, sizeof(word), stdin) == nullptr) return 1;
    double host_cpu = 0.0;
    const int frames = seconds * k_rate;
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto wall_before = std::chrono::steady_clock::now();
    const bool played = play(*source, k_warm_up_frames, frames, host_cpu);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    std::this_thread::sleep_for(300ms);  // the publisher's threads finish the last frames
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before - host_cpu;
    std::printf("sent %d cpu_s %.4f wall_s %.4f\n", played ? frames : -1, cpu, wall);
    std::fflush(stdout);
    return played ? 0 : 1;
}

// ---- The subscriber, in a process of its own: a line per frame that arrives (keep-alives left out). ----

int count_frames(const std::string& id) {
    kwel::core::keep_large_allocations();  // frames are received and freed at frame rate
    zmq::context_t context;
    zmq::socket_t socket(context, zmq::socket_type::sub);
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvhwm, 0);
    socket.set(zmq::sockopt::subscribe, "");
    socket.connect("ipc://" + kwel::network::zmq_utils::id_to_ipc(id.c_str()));
    std::vector<zmq::message_t> parts;
    while (true) {
        zmq::message_t part;
        if (!socket.recv(part)) continue;
        kwel::network::image_header header;
        const bool frame = part.size() == sizeof(header);
        if (frame) std::memcpy(&header, part.data(), sizeof(header));
        while (socket.get(zmq::sockopt::rcvmore)) (void)socket.recv(part);
        if (!frame || kwel::network::has_flag(header.flags, kwel::network::frame_flags::watchdog)) continue;
        std::fputs("frame\n", stdout);
        std::fflush(stdout);
    }
}

// ---- The run: subscriber and row processes, alternating builds. ----

struct child {
    pid_t pid = -1;
    FILE* out = nullptr;  // its standard output
    int in = -1;          // its standard input (-1 when not kept)
};

child spawn(const std::vector<std::string>& argv, bool keep_input) {
    int out_pipe[2], in_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || (keep_input && pipe2(in_pipe, O_CLOEXEC) != 0)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    if (keep_input) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    child c;
    if (posix_spawn(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    c.out = fdopen(out_pipe[0], "r");
    if (keep_input) {
        close(in_pipe[0]);
        c.in = in_pipe[1];
    }
    return c;
}

int finish(child& c) {
    if (c.in >= 0) close(c.in);
    int status = 0;
    if (c.pid > 0) waitpid(c.pid, &status, 0);
    if (c.out) std::fclose(c.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct row_result {
    int sent = -1;
    long received = 0;
    double cpu_ms_per_frame = 0.0;
    double fps = 0.0;
};

row_result run_row_process(const std::string& self, const std::string& kind, const std::string& path,
                           int seconds) {
    child subscriber = spawn({self, "--count-frames", kind == "ofx" ? "qel" : "qel_transmit"}, false);
    std::atomic<long> frames{0};
    std::thread counter([&] {
        char line[512];
        while (subscriber.out && std::fgets(line, sizeof(line), subscriber.out))
            if (std::strcmp(line, "frame\n") == 0) ++frames;
    });
    // Waits until no frame came for `quiet`; the frames counted then.
    const auto settled = [&](std::chrono::milliseconds quiet) {
        for (long seen = -1;;) {
            if (seen == frames) return seen;
            seen = frames;
            std::this_thread::sleep_for(quiet);
        }
    };
    std::this_thread::sleep_for(500ms);  // the subscriber connects before the first frame
    child row = spawn({self, "--row", kind, path, "--seconds", std::to_string(seconds)}, true);
    row_result result;
    char line[256];
    if (row.out && std::fgets(line, sizeof(line), row.out) && std::strcmp(line, "ready\n") == 0) {
        const long before = settled(700ms);  // the warm-up's frames have all landed
        (void)!write(row.in, "go\n", 3);
        double cpu = 0.0, wall = 0.0;
        if (std::fgets(line, sizeof(line), row.out) &&
            std::sscanf(line, "sent %d cpu_s %lf wall_s %lf", &result.sent, &cpu, &wall) == 3 &&
            result.sent > 0) {
            result.received = settled(700ms) - before;
            result.cpu_ms_per_frame = 1000.0 * cpu / result.sent;
            result.fps = result.sent / wall;
        }
    }
    finish(row);
    if (subscriber.pid > 0) kill(subscriber.pid, SIGTERM);
    counter.join();
    finish(subscriber);
    return result;
}

// Holds both fixed endpoints against the tests of every build tree (they lock the same files), so that no
// other publisher or subscriber shares them during the run.
void lock_fixed_endpoints() {
    for (const char* socket : {"/tmp/zorvex_ipc_qel", "/tmp/zorvex_ipc_qel_transmit"}) {
        const int fd =
            ::open((std::string(socket) + ".testlock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }  // held until the program ends
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--count-frames") return count_frames(args[1]);
    if (args.size() == 5 && args[0] == "--row" && args[3] == "--seconds")
        return run_row(args[1], args[2], std::atoi(args[4].c_str()));
    int seconds = 5, rounds = 3;
    std::map<std::string, std::string> before;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::printf("%s", k_usage);
            return 0;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "plugin_frames_bench: unknown option or missing value: %s\n%s",
                         args[i].c_str(), k_usage);
            return 2;
        }
        const std::string& value = args[++i];
        if (args[i - 1] == "--seconds" && std::atoi(value.c_str()) > 0) {
            seconds = std::atoi(value.c_str());
        } else if (args[i - 1] == "--rounds" && std::atoi(value.c_str()) > 0) {
            rounds = std::atoi(value.c_str());
        } else if (args[i - 1] == "--before-ofx") {
            before["ofx"] = value;
        } else if (args[i - 1] == "--before-transmit") {
            before["transmit"] = value;
        } else {
            std::fprintf(stderr, "plugin_frames_bench: bad option %s %s\n%s", args[i - 1].c_str(),
                         value.c_str(), k_usage);
            return 2;
        }
    }
    // The plug-ins write their logs into the product folder of HOME: keep them out of the user's.
    char home[] = "/tmp/tintara_plugin_frames_bench_XXXXXX";
    if (mkdtemp(home) != nullptr) setenv("HOME", home, 1);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    lock_fixed_endpoints();
    const std::map<std::string, std::string> today = {
        {"ofx", std::string(TINTARA_BINARY_DIR) + "/plugins/Tintara4.ofx.bundle"},
        {"transmit", std::string(TINTARA_BINARY_DIR) +
                         "/plugins/TintaraTransmitter.bundle/Contents/Linux-x86-64/TintaraTransmitter.so"}};
    std::printf("%dx%d at %d/s, %d s per row, %d rounds; load %s", k_width, k_height, k_rate, seconds, rounds,
                [] {
                    static char text[64] = {};
                    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                        (void)!std::fgets(text, sizeof(text), f);
                        std::fclose(f);
                    }
                    return text;
                }());
    std::printf("%-9s %-7s %5s %8s %6s %7s %12s\n", "path", "build", "sent", "received", "lost", "fps",
                "cpu ms/frame");
    std::map<std::string, std::vector<double>> cpu;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string kind : {"ofx", "transmit"}) {
            std::vector<std::pair<std::string, std::string>> builds = {{"today", today.at(kind)}};
            if (before.count(kind)) builds.emplace_back("before", before.at(kind));
            if (round % 2 == 1) std::reverse(builds.begin(), builds.end());
            for (const auto& [build, path] : builds) {
                const row_result r = run_row_process(self, kind, path, seconds);
                std::printf("%-9s %-7s %5d %8ld %6ld %7.1f %12.2f\n", kind.c_str(), build.c_str(), r.sent,
                            r.received, r.sent - r.received, r.fps, r.cpu_ms_per_frame);
                std::fflush(stdout);
                cpu[kind + " " + build].push_back(r.cpu_ms_per_frame);
            }
        }
    }
    for (const std::string kind : {"ofx", "transmit"}) {
        const double now = median(cpu[kind + " today"]);
        if (!before.count(kind)) {
            std::printf("%s: median %.2f ms per frame\n", kind.c_str(), now);
            continue;
        }
        const double then = median(cpu[kind + " before"]);
        std::printf("%s: median %.2f ms per frame today, %.2f before: today/before %.3f\n", kind.c_str(), now,
                    then, then > 0 ? now / then : 0.0);
    }
    std::filesystem::remove_all(home);
    return 0;
}
