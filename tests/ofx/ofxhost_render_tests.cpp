// tintara-ofxhost render: raw pictures through the Tintara4 bundle on the CPU and OpenCL paths, padded rows,
// and refused inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "render_host.h"
#include "tests/support/endpoint_lock.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

const std::string kHostTool = std::string(TINTARA_BINARY_DIR) + "/bin/tintara-ofxhost";

class OfxHostRender : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("ofxhost_render_" + std::to_string(getpid()) + "_" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Runs the tool with HOME in the test folder, after the shell commands of `before` (limits); returns the
    // exit status, standard error in `errors`.
    int run(const std::string& arguments, std::string* errors = nullptr, const std::string& before = "") {
        const std::string command = before + "HOME='" + m_dir.string() + "' '" + kHostTool +
                                    "' render --bundle '" + tintara4_bundle() + "' " + arguments +
                                    " >/dev/null 2>'" + path("stderr") + "'";
        const int status = std::system(command.c_str());
        if (errors) *errors = read(path("stderr"));
        return status;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    fs::path m_dir;
};

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random() & 255);
    return out;
}

TEST_F(OfxHostRender, CpuPathWritesTheSourceBackWithAndWithoutPaddedRows) {
    struct cpu_case {
        const char* depth;
        const char* components;
        int pixel_bytes;
        int padding;
    };
    for (const cpu_case c : {cpu_case{"float", "rgba", 16, 16}, cpu_case{"byte", "rgb", 3, 5},
                             cpu_case{"short", "alpha", 2, 0}}) {
        SCOPED_TRACE(std::string(c.depth) + " " + c.components);
        const std::string input = random_bytes(33 * 17 * static_cast<size_t>(c.pixel_bytes), 3);
        write(path("in.raw"), input);
        std::string errors;
        ASSERT_EQ(
            run("--in '" + path("in.raw") + "' --out '" + path("out.raw") + "' --size 33x17 --depth " +
                    c.depth + " --components " + c.components + " --row-padding " + std::to_string(c.padding),
                &errors),
            0)
            << errors;
        EXPECT_EQ(read(path("out.raw")), input);
        EXPECT_NE(errors.find("on the cpu path the plug-in passes frames through unchanged"),
                  std::string::npos)
            << errors;
    }
}

TEST_F(OfxHostRender, OpenCLPathGivesTheReferenceColourCoding) {
    if (!gpu_provider("opencl")) GTEST_SKIP() << "no OpenCL device";
    // Narrower than 720 pixels: the OpenCL kernel burns no strip in.
    const test_frame pixels = make_test_frame(640, 360, 31);
    write(path("in.raw"), std::string(reinterpret_cast<const char*>(pixels.pixels.data()), pixels.bytes()));
    std::string errors;
    ASSERT_EQ(
        run("--in '" + path("in.raw") + "' --out '" + path("out.raw") + "' --size 640x360 --path opencl",
            &errors),
        0)
        << errors;
    const std::string bytes = read(path("out.raw"));
    ASSERT_EQ(bytes.size(), pixels.bytes());
    std::vector<float> coded(pixels.pixels.size());
    std::memcpy(coded.data(), bytes.data(), bytes.size());
    kernel_reference reference(pixels);
    EXPECT_TRUE(same_bits(
        coded, reference.tintara(default_table(), nullptr, 0, 0, 0, 0, 1.0f, 0, kernel_variant::opencl)));
}

TEST_F(OfxHostRender, RefusesInputsThatDoNotFit) {
    write(path("in.raw"), random_bytes(100, 4));
    std::string errors;
    EXPECT_NE(run("--in '" + path("in.raw") + "' --out '" + path("out.raw") + "' --size 4x4", &errors), 0);
    EXPECT_NE(errors.find("holds 100 bytes, the picture needs 256"), std::string::npos) << errors;
    EXPECT_NE(run("--in '" + path("in.raw") + "' --out '" + path("out.raw") + "' --size 4x4 --depth half"),
              0);
    EXPECT_NE(run("--in '" + path("in.raw") + "' --out '" + path("out.raw") + "' --size 0x4"), 0);
    EXPECT_FALSE(fs::exists(path("out.raw")));
}

// The first render exports a downscaled frame; for tiny frames on OpenCL that export must not fail. The
// DaVinci Resolve host name makes the plug-in publish on its fixed endpoint.
TEST_F(OfxHostRender, TinyFramesRenderOnOpenCLWithoutErrors) {
    if (!gpu_provider("opencl")) GTEST_SKIP() << "no OpenCL device";
    const test_support::endpoint_lock endpoints;
    for (const std::string size : {"1x1", "2x1", "1x2", "3x3"}) {
        const auto x = size.find('x');
        const size_t bytes = std::stoul(size.substr(0, x)) * std::stoul(size.substr(x + 1)) * 16;
        write(path("in.raw"), random_bytes(bytes, 6));
        std::string errors;
        EXPECT_EQ(run("--in '" + path("in.raw") + "' --out '" + path("out.raw") + "' --size " + size +
                          " --path opencl --host-name DaVinciResolve",
                      &errors),
                  0)
            << size << ": " << errors;
        EXPECT_EQ(errors.find("null"), std::string::npos) << size << ": " << errors;
    }
}

// Inputs that are not regular files of the right size are refused before any frame is allocated: no
// abort, no unbounded read, no 16 GiB allocation for a huge --size. A preset the plug-in would refuse is
// refused by the host (the plug-in would render its default preset instead). Nothing renders, so the
// warning about the cpu path does not show. A frame that does not fit in memory ends the run with the reason.
TEST_F(OfxHostRender, RefusesUnreadableInputsPromptly) {
    write(path("in.raw"), random_bytes(256, 5));
    write(path("notes.txt"), "root:x:0:0:root:/root:/bin/bash\n");
    write(path("half.json"), "{\"mode\": \"0\", \"ranges\": [");
    { std::ofstream(path("big.tn4")); }
    fs::resize_file(path("big.tn4"), 70'000'000);  // beyond the size of any preset
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A 4 GiB input of 32768 x 32768 bytes that takes no disk space, read under a 1 GiB address space.
    { std::ofstream(path("huge.raw")); }
    fs::resize_file(path("huge.raw"), 32768ull * 32768 * 4);
    const std::string small_memory = "ulimit -v 1048576; ";
    struct Case {
        std::string arguments, reason, before = "";
    };
    const std::string out = " --out '" + path("out.raw") + "'";
    for (const auto& c :
         {Case{"--in '" + m_dir.string() + "' --size 4x4", "not a regular file"},
          Case{"--in /dev/zero --size 4x4", "not a regular file"},
          Case{"--in '" + path("fifo") + "' --size 4x4", "not a regular file"},
          Case{"--in '" + path("in.raw") + "' --size 32768x32768", "the picture needs 17179869184"},
          Case{"--in '" + path("in.raw") + "' --size 2x2", "larger than 64 bytes"},
          Case{"--in '" + path("in.raw") + "' --size 4x4 --preset '" + m_dir.string() + "'",
               "cannot read the preset"},
          Case{"--in '" + path("in.raw") + "' --size 4x4 --preset '" + path("big.tn4") + "'",
               "cannot read the preset: " + path("big.tn4") + " is larger than 4194304 bytes"},
          Case{"--in '" + path("in.raw") + "' --size 4x4 --preset '" + path("notes.txt") + "'",
               "--preset " + path("notes.txt") + " is not a preset text the plug-in reads"},
          Case{"--in '" + path("in.raw") + "' --size 4x4 --preset '" + path("half.json") + "'",
               "--preset " + path("half.json") + " is not a preset text the plug-in reads"},
          Case{"--in '" + path("in.raw") + "' --size 4x4 --bundle '" + m_dir.string() + "'",
               "--bundle " + m_dir.string() + ": not an OFX bundle folder"},
          Case{"--in '" + path("huge.raw") + "' --size 32768x32768 --depth byte",
               "tintara-ofxhost: not enough memory for frames of --size 32768x32768\n", small_memory}}) {
        if (!c.before.empty() && (TINTARA_ADDRESS_SANITIZER || TINTARA_THREAD_SANITIZER)) continue;
        std::string errors;
        const auto start = std::chrono::steady_clock::now();
        const int status = run(c.arguments + out, &errors, c.before);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.arguments;
        ASSERT_TRUE(WIFEXITED(status)) << c.arguments;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.arguments;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << c.arguments << ": " << errors;
        EXPECT_EQ(errors.find("cpu path"), std::string::npos) << c.arguments << ": " << errors;
    }
    EXPECT_FALSE(fs::exists(path("out.raw")));
}

}  // namespace
