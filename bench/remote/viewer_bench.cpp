// Viewer benchmark (not a test): RGBA8 frames published to a viewer in a headless paced window, 1920 x 1080
// at 60 per second on all cores and pinned to two, and 3840 x 2160 at 30 per second on all cores; reports
// displayed frames per second, frames dropped (and of them those the hand-off replaced), publish-to-display
// latency (median and 99th percentile), process CPU per displayed frame and peak resident memory (beside the
// resident memory before the first frame), each run in a child process of its own, and again the drops and
// the 99th percentile without the first second, which pays for memory written for the first time; then six
// 8192 x 8192 frames and the resident memory 10 s after the last.
// Playback starts after the viewer showed the paused picture for a second (a viewer connected to a paused
// timeline), but in the row "first": there it starts 300 ms after the viewer subscribed, so that playback's
// 3840 x 2160 frames are the viewer's first.
// The publisher is a process of its own, forked by the run's child before any thread starts, so the CPU
// time and the resident memory are the viewer's alone. In the two-core row the viewer is pinned to the
// first two cores this benchmark may use and the publisher to the others (on a machine with only two, it
// shares them); in the other rows both may use every allowed core.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kwel/core/command_line.h"
#include "kwel/core/large_allocations.h"
#include "kwel/network/server_zmq.h"
#include "kwel/network/steady_clock.h"
#include "kwel/system/headless_runtime.h"
#include "kwel/system/render_pass.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/shader_types.h"
#include "ofx/processing/metal_kernels.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window_system.h"
#include "qel/common/tintara.h"
#include "remote/timed_viewer.h"
#include "remote/tintara_program.h"
#include "remote/tintara_texels.h"

extern char** environ;

namespace {

namespace kn = kwel::network;
struct run_size {
    int width, height, rate;
    double seconds = 6.0;
    double linger_seconds = 0;  // after the last frame, before the resident memory is read
    // Playback starts after the viewer showed the publisher's paused picture for a second, as when a
    // viewer connected to a paused timeline; otherwise its first frames are playback's.
    bool from_paused = true;
};

// The viewer shows the paused picture this long before playback starts.
constexpr auto k_paused_for = std::chrono::seconds(1);

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// A field of /proc/self/status in kB (VmHWM: peak resident, VmRSS: resident now) as MiB.
double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// What the viewer and the publisher process share: the flags, then one send time per frame.
struct alignas(alignof(int64_t)) shared_run {
    std::atomic<int> start{0};      // the viewer subscribed and draws
    std::atomic<int> finished{0};   // the viewer ended: the publisher stops too
    std::atomic<int> published{0};  // frames sent so far
    int64_t* sent_at() { return reinterpret_cast<int64_t*>(this + 1); }
};
static_assert(std::atomic<int>::is_always_lock_free, "the flags are shared between processes");

// The publisher process: sends the frames at the rate once the viewer asks, then exits.
[[noreturn]] void publish(shared_run& run, const run_size& size, int frames, const cpu_set_t* cores) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the viewer
    if (cores) sched_setaffinity(0, sizeof *cores, cores);
    {
        kn::server_zmq server("qel_transmit", kn::server_zmq_type::ipc,
                              kn::server_zmq_client_tracking::tracking_off);
        std::vector<uint8_t> pixels(size_t(size.width) * size.height * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7) >> 4);
        kn::image_header header;
        header.width = size.width;
        header.height = size.height;
        header.bytes_per_pixel = 4;
        {
            // The send buffers of a publisher that has been running: their first touch (by the publisher
            // and by the kernel's copies from them) is not the viewer's.
            std::vector<kn::frame_buffer> warm;
            constexpr size_t k_buffers_in_flight = 4;  // at 60/s a frame or two goes out at a time
            for (size_t n = 0; n < k_buffers_in_flight; ++n)
                if (kn::frame_buffer b = server.frame_buffer_for(pixels.size()); b)
                    kwel::core::touch_memory(b.data(), b.size()), warm.push_back(std::move(b));
        }
        // Nor is the first fill of its keep-alive copy: one frame, numbered -1 and not measured, is sent
        // before the viewer subscribes. Like any publisher that has sent, it re-sends that frame after a
        // second of silence: the paused picture a viewer that subscribed meanwhile shows.
        header.frame_time = -1;
        server.send_data(header, pixels.data(), pixels.size());
        while (!run.start && !run.finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < frames && !run.finished; ++n) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(1000000 / size.rate);
            header.frame_time = double(n);
            pixels[0] = uint8_t(n);
            run.sent_at()[n] = kn::steady_now_ns();
            server.send_data(header, pixels.data(), pixels.size());
            run.published = n + 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    _exit(0);
}

// Holds the publisher's fixed endpoint against tests and other benchmark runs on the machine (the lock the
// tests take beside the socket file); released when the process ends.
void lock_endpoint() {
    const int fd = ::open("/tmp/zorvex_ipc_qel_transmit.testlock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Runs the viewer while a forked process publishes (on publisher_cores when given).
int measure(const char* label, run_size size, const cpu_set_t* publisher_cores) {
    const int k_width = size.width, k_height = size.height, k_rate = size.rate;
    const double k_seconds = size.seconds;
    kwel::core::keep_large_allocations();
    lock_endpoint();
    const int frames = int(k_seconds * k_rate);
    const size_t shared_bytes = sizeof(shared_run) + size_t(frames) * sizeof(int64_t);
    void* mapping = mmap(nullptr, shared_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return 1;
    shared_run& run = *new (mapping) shared_run;
    const pid_t publisher = fork();
    if (publisher < 0) return 1;
    if (publisher == 0) publish(run, size, frames, publisher_cores);

    const auto home = std::filesystem::temp_directory_path() / ("viewer_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    auto& application = appkit::Application::sharedApplication();
    application.setWindowSystem(appkit::make_headless_window_system(
        {{CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1080), 1.0}}));
    application.setFramePacing(true);
    application.setTerminateExits(false);

    std::vector<int64_t> shown_at(size_t(frames), 0);
    double last_frame_time = -1;
    double cpu_start = 0, cpu_end = 0;
    double resident_before = 0;  // the window drawn, no frame received yet
    qel::timed_run script;
    script.run_ms = int64_t((k_seconds + size.linger_seconds) * 1000) + 20000;
    std::optional<std::chrono::steady_clock::time_point> paused_shown;
    script.each_frame = [&](qel::MainView& v) {
        // Publishing starts once the subscriber runs and the window draws: a second after the paused picture
        // went up, or (without one) once the subscription settled.
        if (!run.start && v.device == qel::ConnectDevice::Transmitter) {
            const auto now = std::chrono::steady_clock::now();
            if (size.from_paused && !paused_shown && v.frames_swapped > 0 && v.frame_header.frame_time == -1)
                paused_shown = now;
            if (size.from_paused && !(paused_shown && now - *paused_shown >= k_paused_for)) return;
            if (!size.from_paused) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cpu_start = cpu_seconds();
            resident_before = status_mib("VmRSS");
            run.start = 1;
        }
        const double t = v.frame_header.frame_time;
        if (v.frames_swapped > 0 && t != last_frame_time && t >= 0 && t < frames) {
            shown_at[size_t(t)] = kn::steady_now_ns();
            last_frame_time = t;
        }
    };
    std::uint64_t replaced = 0;
    double resident_after = 0;
    std::chrono::steady_clock::time_point last_published{};
    script.finish_when = [&](qel::MainView& v) {
        replaced = v.handoff.dropped();
        if (run.published < frames) return false;
        if (cpu_end == 0) cpu_end = cpu_seconds(), last_published = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - last_published <
            std::chrono::duration<double>(size.linger_seconds))
            return false;
        resident_after = status_mib("VmRSS");
        return true;
    };
    qel::timed_viewer viewer(script);
    viewer.view.set_startup_connection(qel::ConnectDevice::Transmitter);
    kwel::app_settings settings;
    settings.title = "viewer bench";
    settings.window_w = 1280;
    settings.window_h = 720;
    settings.secondary_window = false;
    kwel::app::run(viewer, settings);
    run.finished = 1;
    waitpid(publisher, nullptr, 0);
    std::filesystem::remove_all(home);
    const int64_t* sent_at = run.sent_at();

    // Latencies of the frames from `first` on that were shown, sorted, and the percentile p of them.
    auto latencies_from = [&](int first) {
        std::vector<double> ms;
        for (int n = first; n < frames; ++n)
            if (shown_at[size_t(n)] > 0) ms.push_back(double(shown_at[size_t(n)] - sent_at[n]) / 1e6);
        std::sort(ms.begin(), ms.end());
        return ms;
    };
    auto percentile = [](const std::vector<double>& sorted, double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    };
    const std::vector<double> latency_ms = latencies_from(0);
    const size_t shown = latency_ms.size();
    const double seconds = double(frames) / k_rate;
    std::printf(
        "%-10s %dx%d@%d displayed %5.1f fps, dropped %4d of %d (%llu replaced), latency median %6.1f ms "
        "p99 %6.1f ms, CPU %6.1f ms per displayed frame, peak resident %6.1f MiB (%5.1f before the first "
        "frame)\n",
        label, k_width, k_height, k_rate, double(shown) / seconds, frames - int(shown), frames,
        static_cast<unsigned long long>(replaced), percentile(latency_ms, 0.5), percentile(latency_ms, 0.99),
        shown ? (cpu_end - cpu_start) * 1000.0 / double(shown) : 0.0, status_mib("VmHWM"), resident_before);
    // The same without the first second, when the memory on the frames' way is written for the first time
    // (not for the memory row: its few frames are there for their size).
    const std::vector<double> settled = latencies_from(k_rate);
    if (size.linger_seconds == 0)
        std::printf("%-10s after the first second: dropped %4d of %d, latency p99 %6.1f ms\n", label,
                    frames - k_rate - int(settled.size()), frames - k_rate, percentile(settled, 0.99));
    else
        std::printf("%-10s resident %.0f s after the last frame: %6.1f MiB (goal: under 1024)\n", label,
                    size.linger_seconds, resident_after);
    return 0;
}

// Process CPU milliseconds per call of f: the median of rounds of several calls.
double cpu_ms_per_call(const std::function<void()>& f) {
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        const double start = cpu_seconds();
        for (int i = 0; i < 10; ++i) f();
        rounds.push_back((cpu_seconds() - start) * 100.0);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// The viewer's coding pass alone on a 1920 x 1080 frame of the published pattern and its texel form's
// function on one thread, beside the runtime's convert pass (a plain copy pass) and the plug-in's C++ coding
// loop of the same frame size, measured in this one process; then a memcpy of the frame's bytes.
int measure_passes() {
    namespace ks = kwel::system;
    ks::headless_runtime runtime{ks::system_desc{}, false};
    if (!runtime.ok()) return 1;
    constexpr int w = 1920, h = 1080;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7) >> 4);
    ks::resource_system& resources = *ks::resource_system::ptr;
    ks::texture_desc d;
    d.width = w;
    d.height = h;
    d.pixel_format = ks::texture::RGBA8Unorm;
    d.data = pixels.data();
    d.data_size = pixels.size();
    const ks::texture frame = resources.new_texture(d);
    d.data = nullptr;
    d.data_size = 0;
    d.render_target = true;
    const ks::texture target = resources.new_texture(d);

    qel::tintara engine;
    engine.init(false);
    engine.load_legacy_preset(0);
    qel::tintara_settings settings;
    std::vector<float> table(1024 * 4);
    engine.process(settings, table.data());
    ks::texture_desc m;
    m.width = 1;
    m.height = 1024;
    m.pixel_format = ks::texture::RGBA32Float;
    m.data = table.data();
    m.data_size = table.size() * sizeof(float);
    const ks::texture mapping = resources.new_texture(m);
    const std::vector<qel::shaders::texel_record> records =
        qel::shaders::make_texel_records(table.data(), 1024, 1.0f);
    ks::texture_desc r;
    r.width = qel::shaders::k_texel_record_columns;
    r.height = int(records.size()) / qel::shaders::k_texel_record_columns;
    r.pixel_format = ks::texture::RGBA32Uint;
    r.data = records.data();
    r.data_size = records.size() * sizeof records[0];
    const ks::texture record_texture = resources.new_texture(r);
    ks::shader_desc program;
    program.label = "tintara";
    program.sg_desc = &qel::shaders::tintara_program_shader_desc();
    const ks::shader shader = resources.new_shader(program);
    qel::shaders::fs_params params;
    ks::render_pass_desc pass;
    pass.target = target;
    pass.shader = shader;
    pass.width = w;
    pass.height = h;
    pass.load_action = 2;
    pass.inputs[0] = {0, frame};
    pass.inputs[1] = {1, mapping};
    pass.uniforms[0] = {&params, sizeof params};
    pass.inputs[2] = {qel::shaders::k_texel_record_texture, record_texture};
    const double coding = cpu_ms_per_call([&] {
        runtime.encode_frame([&] { ks::render_system::ptr->render_pass(pass); });
        runtime.end_frame();
    });
    // The same coding by the texel form's function alone, row by row on this thread: no runtime around it.
    std::vector<uint8_t> texels(pixels.size());
    const qel::shaders::float_table direct{table.data(), 4, 1024};
    const double texel_form = cpu_ms_per_call([&] {
        for (size_t y = 0; y < size_t(h); ++y)
            qel::shaders::code_texels(&pixels[y * w * 4], w, direct, records.data(), records.size(), 0, 1.0f,
                                      false, &texels[y * w * 4]);
    });
    ks::convert_pass_desc convert;
    convert.source = frame;
    convert.destination = target;
    convert.flip_rgb = true;
    const double converting = cpu_ms_per_call([&] {
        runtime.encode_frame([&] { ks::render_system::ptr->convert_pass(convert); });
        runtime.end_frame();
    });

    std::vector<float> floats(pixels.size()), coded(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) floats[i] = float(pixels[i]) / 255.0f;
    std::vector<uint32_t> lut(1024);
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = uint32_t(qel::shaders::unorm8_of(table[i * 4 + 3])) |
                 uint32_t(qel::shaders::unorm8_of(table[i * 4 + 2])) << 8 |
                 uint32_t(qel::shaders::unorm8_of(table[i * 4 + 1])) << 16 |
                 uint32_t(qel::shaders::unorm8_of(table[i * 4])) << 24;
    const qel::TintaraKernelValues values{w, h, 1.0f, false, 0, 0, 0, 0, 0};
    const double plug_in = cpu_ms_per_call([&] {
        for (uint32_t y = 0; y < uint32_t(h); ++y)
            qel::tintara_kernel_row(floats.data(), coded.data(), lut.data(), nullptr, values, 0, w, y);
    });
    std::vector<uint8_t> copy(pixels.size());
    const double copying = cpu_ms_per_call([&] { std::memcpy(copy.data(), pixels.data(), pixels.size()); });

    auto row = [&](const char* name, double ms) {
        std::printf("  %-36s %7.2f ms  %6.2f ns/pixel  %6.1f x memcpy\n", name, ms,
                    ms * 1e6 / (double(w) * h), ms / copying);
    };
    std::printf("1920x1080 passes alone, process CPU per frame (median of 7 rounds of 10):\n");
    row("viewer coding pass (RGBA8 in and out)", coding);
    row("its texel form alone (1 thread)", texel_form);
    row("runtime convert pass (RGBA8)", converting);
    row("plug-in C++ coding loop (float, 1 core)", plug_in);
    row("memcpy of the RGBA8 frame", copying);
    resources.release(shader);
    for (const ks::texture t : {frame, target, mapping, record_texture}) resources.release(t);
    return 0;
}

// Cores as "2,3,7", and back.
std::string core_list(const cpu_set_t& cores) {
    std::string list;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &cores)) list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

cpu_set_t cores_of(const std::string& list) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    for (size_t at = 0; at < list.size();) {
        const int c = std::atoi(list.c_str() + at);
        if (c >= 0 && c < CPU_SETSIZE) CPU_SET(c, &cores);
        const size_t comma = list.find(',', at);
        at = comma == std::string::npos ? list.size() : comma + 1;
    }
    return cores;
}

// Where a pinned row runs: the viewer on the first two allowed cores, the publisher on the rest.
struct pinning {
    cpu_set_t viewer, publisher;
};

pinning two_core_pinning() {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    pinning p;
    CPU_ZERO(&p.viewer);
    p.publisher = allowed;
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
        if (CPU_ISSET(c, &allowed)) CPU_SET(c, &p.viewer), CPU_CLR(c, &p.publisher), ++taken;
    if (CPU_COUNT(&p.publisher) == 0) p.publisher = p.viewer;
    return p;
}

// Runs this program again with "--child LABEL SIZE [PUBLISHER_CORES]", optionally with the two-core pinning.
int run_child(const char* self, const char* label, const char* size, const pinning* pinned) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    const std::string publisher_cores = pinned ? core_list(pinned->publisher) : std::string();
    char* argv[] = {const_cast<char*>(self),
                    const_cast<char*>("--child"),
                    const_cast<char*>(label),
                    const_cast<char*>(size),
                    pinned ? const_cast<char*>(publisher_cores.c_str()) : nullptr,
                    nullptr};
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    if (pinned) sched_setaffinity(0, sizeof pinned->viewer, &pinned->viewer);  // inherited by the child
    pid_t pid = -1;
    const int error = posix_spawn(&pid, self, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (pinned) sched_setaffinity(0, sizeof allowed, &allowed);
    if (error != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    namespace cl = kwel::core::command_line;
    const cl::arguments args(argv + 1, argv + argc);
    if (args.empty() || args[0] != "--child") {
        if (cl::wants_help(args))
            return cl::print_command_help(
                "viewer_bench",
                {"", "[--passes]",
                 "Publishes frames to the viewer and reports what it shows, its CPU and memory; "
                 "--passes measures the\ncoding pass alone beside the runtime's convert pass, the "
                 "plug-in's C++ loop and a memcpy."});
        if (args.size() > 1 || (args.size() == 1 && args[0] != "--passes"))
            return cl::usage_error("viewer_bench", "unknown argument " + args.back());
    }
    if (argc == 2 && std::string(argv[1]) == "--passes") return measure_passes();
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--child") {
        const std::string size = argv[3];
        const cpu_set_t publisher_cores = argc == 5 ? cores_of(argv[4]) : cpu_set_t{};
        return measure(argv[2],
                       size == "2160p30"        ? run_size{3840, 2160, 30}
                       : size == "2160p30-cold" ? run_size{3840, 2160, 30, 6.0, 0, false}
                       : size == "8k-memory"    ? run_size{8192, 8192, 2, 3.0, 10.0}
                                                : run_size{1920, 1080, 60},
                       argc == 5 ? &publisher_cores : nullptr);
    }
    const pinning two = two_core_pinning();
    std::printf(
        "RemoteTintara: RGBA8 frames published for 6 s by a process of their own (goal: every frame shown); "
        "two cores: viewer on %s, publisher on %s\n",
        core_list(two.viewer).c_str(), core_list(two.publisher).c_str());
    std::fflush(stdout);  // before the children's lines
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    int rc = run_child(self.c_str(), "all cores", "1080p60", nullptr);
    rc |= run_child(self.c_str(), "two cores", "1080p60", &two);
    rc |= run_child(self.c_str(), "all cores", "2160p30", nullptr);
    rc |= run_child(self.c_str(), "first", "2160p30-cold", nullptr);
    rc |= run_child(self.c_str(), "memory", "8k-memory", nullptr);
    return rc | measure_passes();
}
