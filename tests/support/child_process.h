// Runs a helper program (Python peer, tintara-tool) with its standard output read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class child_process {
public:
    // Starts argv[0] (an absolute path) with standard input, output and error on pipes.
    explicit child_process(const std::vector<std::string>& argv);
    ~child_process();  // kills a child that is still running
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // The next output line without its newline; empty when none came within the timeout or at the end.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Writes one line to the child's standard input.
    void write_line(const std::string& line);
    // Reads until a line equal to `line` (true) or the end of the output or the timeout (false).
    bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads the rest of the output and waits for the exit; the exit status, or -1 for a signal.
    int finish(std::string* rest = nullptr);
    // Sends a signal to the child (SIGTERM: the orderly stop a session manager asks for).
    void send_signal(int signal);
    pid_t pid() const { return pid_; }
    // Everything read so far, for failure messages.
    const std::string& transcript() const { return transcript_; }

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    std::string buffer_;
    std::string transcript_;
};

// Runs a program to its end; the exit status and its whole output.
int run_to_end(const std::vector<std::string>& argv, std::string& output);

// Starts a peer script of tests/support/py with arguments under the system interpreter.
std::unique_ptr<child_process> start_peer(const char* script, const std::vector<std::string>& args);
// Starts tintara-tool with arguments.
std::unique_ptr<child_process> start_tool(const std::vector<std::string>& args);
// The number after `prefix` in the child's next line starting with it (e.g. "port 4242").
std::optional<int> read_number(child_process& child, const std::string& prefix);
// The newline-terminated lines of a program's output, without their newlines.
std::vector<std::string> output_lines(const std::string& text);

// The interpreter and scripts of the independent checks.
std::string python();
std::string py_script(const char* name);
std::string tool_path();

// An identifier no other test process uses; its socket file is removed when the process exits.
std::string unique_id(const char* stem);

}  // namespace test_support
