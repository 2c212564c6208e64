// Tiny files whose headers declare huge pictures (written by hostile_images.py), read by every path in a
// child process under an address-space and processor-time cap: each is refused from its header.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>

#include "tests/support/hostile_images.h"
#include "tests/support/resident_memory.h"
#include "tests/support/sanitizers.h"

namespace {

using namespace image_tests;
using kwel::image::image;
namespace Fmt = kwel::image::ImageFileFormat;

constexpr uint64_t k_growth_cap = uint64_t{64} << 20;
constexpr rlim_t k_cpu_seconds = 1;
// The sanitizers reserve terabytes of address space for their shadow: no cap on it there.
constexpr bool k_address_space_capped = !TINTARA_ADDRESS_SANITIZER && !TINTARA_THREAD_SANITIZER;

struct child_outcome {
    bool exited = false;  // exited normally with status 0, within the caps
    std::string report;   // what the child wrote
};

// Runs `body` in a forked child that may grow its address space by k_growth_cap above its size at the start
// and use k_cpu_seconds of processor time (past it the kernel stops it); `body`'s text comes back through a
// pipe. A child that has not ended within a minute of wall time is killed.
child_outcome run_capped(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const rlimit cpu{k_cpu_seconds, k_cpu_seconds};
        setrlimit(RLIMIT_CPU, &cpu);
        if (k_address_space_capped) {
            const rlim_t size = static_cast<rlim_t>(test_support::status_kib(getpid(), "VmSize")) * 1024;
            const rlimit space{size + k_growth_cap, size + k_growth_cap};
            if (setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
        }
        const std::string report = body();
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) _exit(3);
            done += static_cast<size_t>(n);
        }
        _exit(0);  // no test framework or static destructors in the child
    }
    close(fds[1]);
    child_outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (char buffer[4096];;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 1000) == 0) {
            if (std::chrono::steady_clock::now() < deadline) continue;
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        outcome.report.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

struct hostile_case {
    const char* file;
    // The own reader of the format, for the load with an explicit format; yuv where there is none.
    Fmt::image_file_format_t own_format;
    const char* reason;  // in the log of the load from the file, which tries OpenImageIO first
};

// "picture decodes to": refused by the decode budget from the declared size.
const hostile_case k_cases[] = {
    {"huge_gif.gif", Fmt::yuv, "a 23000x23000 picture decodes to"},
    {"huge_bmp_rle8.bmp", Fmt::bmp, "a 46000x46000 picture decodes to"},
    {"huge_bmp_rle4.bmp", Fmt::bmp, "a 46000x46000 picture decodes to"},
    {"huge_bmp_rgb24.bmp", Fmt::bmp, "a 30000x30000 picture decodes to"},
    {"huge_bmp_bitfields16.bmp", Fmt::bmp, "a 30000x30000 picture decodes to"},
    {"huge_bmp_mono.bmp", Fmt::bmp, "a 30000x30000 picture decodes to"},
    {"huge_bmp_os2.bmp", Fmt::bmp, "a 65535x65535 picture decodes to"},
    {"huge_jpeg_baseline.jpg", Fmt::jpeg, "a 30000x30000 picture decodes to"},
    {"huge_jpeg_progressive.jpg", Fmt::jpeg, "a 30000x30000 picture decodes to"},
    {"huge_png.png", Fmt::png, "a 30000x30000 picture decodes to"},
    {"huge_tiff.tif", Fmt::tiff, "a 30000x30000 picture decodes to"},
    {"huge_exr.exr", Fmt::exr, "a 30000x30000 picture decodes to"},
    {"huge_webp_lossy.webp", Fmt::yuv, "a 16383x16383 picture decodes to"},
    {"huge_webp_lossless.webp", Fmt::yuv, "a 16384x16384 picture decodes to"},
    {"huge_webp_extended.webp", Fmt::yuv, "a 16384x16384 picture decodes to"},
    {"huge_hdr.hdr", Fmt::yuv, "a 30000x30000 picture decodes to"},
    {"huge_ppm.ppm", Fmt::yuv, "a 30000x30000 picture decodes to"},
    {"huge_pfm.pfm", Fmt::yuv, "a 30000x30000 picture decodes to"},
    {"huge_dpx.dpx", Fmt::yuv, "a 30000x30000 picture decodes to"},
    {"huge_tga.tga", Fmt::tga, "a 65535x65535 picture decodes to"},
    // Tables the decoder would size from a header field before reading them.
    {"bmp_palette_count.bmp", Fmt::bmp, "BMP palette of 2147483647 colours for 8 bits per pixel"},
    {"dpx_user_data.dpx", Fmt::yuv, "DPX user data of 4294967280 bytes is larger than the file"},
};

// One load in the child: "<loaded 0|1> <pixels 0|1> <milliseconds> <KiB of peak resident growth>", then
// the log.
std::string capped_load(const std::function<bool(image&)>& load) {
    log_capture log;
    image img(1, 1, 3, glm::vec3(0));
    test_support::reset_peak_resident();
    const long long before = test_support::resident_kib();
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = load(img);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::ostringstream report;
    report << loaded << ' ' << (img.get_pixels() != nullptr) << ' ' << took.count() << ' '
           << test_support::peak_resident_kib() - before << '\n'
           << log.text();
    return report.str();
}

TEST(HostilePictures, HugeDeclaredPicturesAreRefusedUnderTheCapsByEveryPath) {
    // OpenImageIO's module is loaded before the children start: its libraries are not what is measured.
    image warm(1, 1, 3, glm::vec3(0));
    ASSERT_TRUE(warm.load(hostile_file("tiff_small.tif")));
    for (const auto& c : k_cases) {
        const std::string path = hostile_file(c.file);
        const std::string bytes = read_bytes(path);
        ASSERT_FALSE(bytes.empty()) << c.file;
        EXPECT_LT(bytes.size(), 2100u) << c.file << " is meant to be tiny";
        struct load_path {
            const char* name;
            std::function<bool(image&)> load;
        };
        std::vector<load_path> paths = {{"file", [&](image& img) { return img.load(path); }},
                                        {"memory", [&](image& img) { return load_memory(img, bytes); }}};
        if (c.own_format != Fmt::yuv)
            paths.push_back({"explicit format", [&](image& img) { return img.load(path, c.own_format); }});
        for (const auto& p : paths) {
            SCOPED_TRACE(std::string(c.file) + " by " + p.name);
            const child_outcome outcome = run_capped([&] { return capped_load(p.load); });
            ASSERT_TRUE(outcome.exited) << "the child ran into a cap or failed:\n" << outcome.report;
            std::istringstream report(outcome.report);
            int loaded = 1, pixels = 1;
            double milliseconds = 0;
            long long growth_kib = 0;
            report >> loaded >> pixels >> milliseconds >> growth_kib;
            const std::string log(std::istreambuf_iterator<char>(report), {});
            EXPECT_EQ(loaded, 0);
            EXPECT_EQ(pixels, 0);
            EXPECT_EQ(log.find("bad_alloc"), std::string::npos) << log;
            if (std::string(p.name) == "file") {
                EXPECT_NE(log.find(c.reason), std::string::npos) << log;
            }
            if (test_support::k_resident_memory_measurable) {
                EXPECT_LT(growth_kib, 64 * 1024);
            }
            std::printf("%-26s %-16s %8.2f ms %7lld KiB\n", c.file, p.name, milliseconds, growth_kib);
        }
    }
}

}  // namespace
