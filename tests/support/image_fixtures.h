// Shared helpers of the image tests: a private folder, file bytes, and fixtures from independent writers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kwel/core/logger.h"
#include "kwel/image/image.h"

namespace image_tests {

namespace fs = std::filesystem;

// A folder of this test process under the build tree's test folder (or /tmp), removed at exit.
inline const fs::path& temp_dir() {
    static const fs::path dir = [] {
        const char* root = std::getenv("TEST_TMPDIR");
        fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
        fs::path d = base / ("kwel_image_" + std::to_string(::getpid()));
        fs::create_directories(d);
        static struct remover {
            fs::path path;
            ~remover() {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        } cleanup{d};
        return d;
    }();
    return dir;
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command line built by the test (fixed texts and temp paths); returns its exit status.
inline int run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        if (out) out->append(buffer.data(), n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder `name` in the test folder, filled by the Python script `script` of tests/support; call once per
// process (keep the result in a static).
inline fs::path write_script_files(const std::string& script, const std::string& name) {
    const fs::path d = temp_dir() / name;
    fs::create_directories(d);
    EXPECT_EQ(run(TINTARA_PYTHON " " TINTARA_SOURCE_DIR "/tests/support/" + script + " '" + d.string() + "'"),
              0)
        << script;
    return d;
}

inline std::string fixture_script() {
    return TINTARA_PYTHON " " TINTARA_SOURCE_DIR "/tests/support/image_fixtures.py";
}

// An independently written file and the bytes the reader must deliver for it.
struct fixture {
    std::string path;      // where the file is
    std::string file;      // the encoded file
    std::string expected;  // pixel bytes in the reader's layout (empty when the reader must refuse it)
};

// Whether a fixture folder is whole: the script lists the files it wrote in "complete" after the last one.
inline bool fixtures_complete(const fs::path& dir) {
    std::ifstream list(dir / "complete");
    std::string name;
    bool any = false;
    while (std::getline(list, name)) {
        if (!fs::is_regular_file(dir / name)) return false;
        any = true;
    }
    return any;
}

// The fixture folder `dir` when it is whole; otherwise runs `script` ("<python> image_fixtures.py") once into
// the new folder `mine` and, when that run succeeded, puts `mine` in place as `dir`, replacing a folder that
// lacks files. A failed run is never put in place: its folder is returned for this process alone.
inline fs::path build_fixture_dir(const fs::path& dir, const fs::path& mine, const std::string& script) {
    if (fixtures_complete(dir)) return dir;
    fs::create_directories(mine);
    if (run(script + " all '" + mine.string() + "'") != 0 || !fixtures_complete(mine)) return mine;
    std::error_code ec;
    fs::rename(mine, dir, ec);
    if (!ec || fixtures_complete(dir)) return dir;  // placed, or another process was first
    // A folder that lacks files is in the way: swap ours in atomically, then drop it.
    if (::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) return mine;
    fs::remove_all(mine, ec);
    return dir;
}

// The folder with every fixture, shared by the test processes of a build tree: the first process writes it
// with one run of the script into a folder of its own and renames that into place when the run succeeded;
// a changed script gets a new folder.
inline const fs::path& fixture_dir() {
    static const fs::path dir = [] {
        const char* root = std::getenv("TEST_TMPDIR");
        const fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
        const fs::path script = TINTARA_SOURCE_DIR "/tests/support/image_fixtures.py";
        const fs::path d = base / ("kwel_image_fixtures_" +
                                   std::to_string(fs::last_write_time(script).time_since_epoch().count()));
        const fs::path built = build_fixture_dir(d, temp_dir() / "fixtures", fixture_script());
        EXPECT_TRUE(fixtures_complete(built)) << "image_fixtures.py all did not write every fixture";
        return built;
    }();
    return dir;
}

// `writer` is "png" (numpy + zlib) or "oiio" (OpenImageIO); `file_name` is the fixture's with its extension,
// e.g. "rgb8.png" or "tiff16.tif".
inline fixture make_fixture(const std::string& writer, const std::string& file_name) {
    const std::string stem = writer + "_" + file_name;
    const fs::path path = fixture_dir() / stem;
    const fs::path expected = fixture_dir() / (stem.substr(0, stem.rfind('.')) + ".expected");
    EXPECT_TRUE(fs::exists(path)) << path;
    return {path.string(), read_bytes(path), read_bytes(expected)};
}

// Each file as OpenImageIO reads it: "W H C" and one line of hex bytes per row; one process for all files.
inline std::vector<std::string> read_back(const std::vector<std::string>& files) {
    std::string command = fixture_script() + " read", out;
    for (const auto& f : files) command += " '" + f + "'";
    EXPECT_EQ(run(command, &out), 0) << command;
    std::vector<std::string> results(1);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--")
            results.emplace_back();
        else
            results.back() += line + "\n";
    }
    results.pop_back();
    results.resize(files.size());
    return results;
}

inline std::string pixel_bytes(const kwel::image::image& img) {
    return img.get_pixels() ? std::string(reinterpret_cast<const char*>(img.get_pixels()), img.byte_size())
                            : std::string();
}

inline bool load_memory(kwel::image::image& img, const std::string& bytes) {
    return img.load(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                    4);
}

// Little-endian byte helpers for hand-built headers.
inline void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Routes the process logger into memory while it lives; lines read "<level> <message>".
class log_capture {
public:
    log_capture()
        : m_saved(kwel::core::s_logger), m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        m_sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
        logger->set_level(spdlog::level::trace);
        kwel::core::s_logger = logger;
    }
    ~log_capture() { kwel::core::s_logger = m_saved; }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;
    std::string text() const {
        std::string all;
        for (const auto& line : m_sink->last_formatted()) all += line;
        return all;
    }

private:
    std::shared_ptr<spdlog::logger> m_saved;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

}  // namespace image_tests
