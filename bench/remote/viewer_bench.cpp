// Viewer benchmark (not a test): 1920 x 1080 RGBA8 frames published at 60 per second to a viewer in a
// headless paced window; reports displayed frames per second, frames dropped, publish-to-display latency
// (median and 99th percentile) and process CPU per displayed frame, once on all cores and once pinned to
// two, each run in a child process of its own.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kwel/core/large_allocations.h"
#include "kwel/network/server_zmq.h"
#include "kwel/network/steady_clock.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window_system.h"
#include "remote/timed_viewer.h"

extern char** environ;

namespace {

namespace kn = kwel::network;
constexpr int k_width = 1920, k_height = 1080, k_rate = 60;
constexpr double k_seconds = 6.0;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

int measure(const char* label) {
    kwel::core::keep_large_allocations();
    const auto home = std::filesystem::temp_directory_path() / ("viewer_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    auto& application = appkit::Application::sharedApplication();
    application.setWindowSystem(appkit::make_headless_window_system(
        {{CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1080), 1.0}}));
    application.setFramePacing(true);
    application.setTerminateExits(false);

    const int frames = int(k_seconds * k_rate);
    std::vector<int64_t> sent_at(size_t(frames), 0);
    std::vector<int64_t> shown_at(size_t(frames), 0);
    std::atomic<bool> start_publishing{false};
    std::atomic<int> published{0};
    std::thread sender([&] {
        kn::server_zmq server("qel_transmit", kn::server_zmq_type::ipc,
                              kn::server_zmq_client_tracking::tracking_off);
        std::vector<uint8_t> pixels(size_t(k_width) * k_height * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7) >> 4);
        kn::image_header header;
        header.width = k_width;
        header.height = k_height;
        header.bytes_per_pixel = 4;
        while (!start_publishing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(1000000 / k_rate);
            header.frame_time = double(n);
            pixels[0] = uint8_t(n);
            sent_at[size_t(n)] = kn::steady_now_ns();
            server.send_data(header, pixels.data(), pixels.size());
            published = n + 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });

    double last_frame_time = -1;
    double cpu_start = 0, cpu_end = 0;
    qel::timed_run script;
    script.run_ms = int64_t(k_seconds * 1000) + 20000;
    script.each_frame = [&](qel::MainView& v) {
        // Publishing starts once the subscriber runs and the window draws.
        if (!start_publishing && v.device == qel::ConnectDevice::Transmitter) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the subscription settles
            cpu_start = cpu_seconds();
            start_publishing = true;
        }
        const double t = v.frame_header.frame_time;
        if (v.frames_swapped > 0 && t != last_frame_time && t >= 0 && t < frames) {
            shown_at[size_t(t)] = kn::steady_now_ns();
            last_frame_time = t;
        }
    };
    script.finish_when = [&](qel::MainView&) {
        if (published < frames) return false;
        if (cpu_end == 0) cpu_end = cpu_seconds();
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
    sender.join();
    std::filesystem::remove_all(home);

    std::vector<double> latency_ms;
    for (int n = 0; n < frames; ++n)
        if (shown_at[size_t(n)] > 0)
            latency_ms.push_back(double(shown_at[size_t(n)] - sent_at[size_t(n)]) / 1e6);
    std::sort(latency_ms.begin(), latency_ms.end());
    const size_t shown = latency_ms.size();
    auto percentile = [&](double p) {
        return shown ? latency_ms[std::min(shown - 1, size_t(p * double(shown)))] : 0.0;
    };
    const double seconds = double(frames) / k_rate;
    std::printf(
        "%-10s displayed %5.1f fps, dropped %4d of %d, latency median %6.1f ms p99 %6.1f ms, "
        "CPU %6.1f ms per displayed frame\n",
        label, double(shown) / seconds, frames - int(shown), frames, percentile(0.5), percentile(0.99),
        shown ? (cpu_end - cpu_start) * 1000.0 / double(shown) : 0.0);
    return 0;
}

// Runs this program again with "--child LABEL", optionally pinned to the first two allowed cores.
int run_child(const char* self, const char* label, bool pin_two) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(label), nullptr};
    if (pin_two) {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
            if (CPU_ISSET(c, &allowed)) CPU_SET(c, &two), ++taken;
        sched_setaffinity(0, sizeof two, &two);  // inherited by the child
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, self, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (pin_two) {
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &all);
        sched_setaffinity(0, sizeof all, &all);
    }
    if (error != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return measure(argv[2]);
    std::printf("RemoteTintara: %dx%d RGBA8 published at %d fps for %.0f s (goal: %d fps, nothing dropped)\n",
                k_width, k_height, k_rate, k_seconds, k_rate);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    int rc = run_child(self.c_str(), "all cores", false);
    rc |= run_child(self.c_str(), "two cores", true);
    return rc;
}
