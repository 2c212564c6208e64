// Test helper that runs tintara-tool with a given HOME and returns its exit status and output.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Runs the tool through the shell with standard output read from a pipe and standard error sent to
// a file under the given home, then returns both with the exit status.
struct ToolResult {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

inline ToolResult run_tintara_tool(const std::filesystem::path& home, const std::string& arguments) {
    const auto err_path = home / "tool_stderr.txt";
    // The paths are quoted but `arguments` is not, so the shell splits it into words.
    const std::string command = "HOME='" + home.string() + "' '" TINTARA_BINARY_DIR "/bin/tintara-tool' " +
                                arguments + " 2>'" + err_path.string() + "'";
    ToolResult result;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
        const int status = pclose(pipe);
        // Stays -1 when the pipe cannot be opened or the command does not exit normally.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::stringstream err;
    err << std::ifstream(err_path).rdbuf();
    result.err = err.str();
    return result;
}
