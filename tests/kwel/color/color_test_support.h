// Shared by the colour-library tests: a private temporary folder, file helpers and the Python runner.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace color_tests {

// A fresh folder below the build tree's test folder, removed afterwards.
class temp_folder {
public:
    temp_folder() {
        const char* base = std::getenv("TEST_TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/colour_XXXXXX";
        std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~temp_folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// A .cube text of `n` points whose entries are f(r, g, b) for lattice indices, red fastest.
template <typename F>
std::string cube_text(int n, F&& f, const std::string& header = "TITLE \"t\"\n", const char* eol = "\n") {
    std::string text = header + "LUT_3D_SIZE " + std::to_string(n) + eol;
    char line[128];
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const auto v = f(r, g, b);
                std::snprintf(line, sizeof line, "%.6f %.6f %.6f%s", v[0], v[1], v[2], eol);
                text += line;
            }
    return text;
}

// Runs a script of this folder with the system Python and returns its standard output.
inline std::string run_python(const std::string& script_and_args, int* status = nullptr) {
    const std::string cmd = std::string(TINTARA_PYTHON) + " " + TINTARA_SOURCE_DIR + "/" + script_and_args;
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int rc = pclose(p);
        if (status) *status = rc;
    }
    return out;
}

}  // namespace color_tests
