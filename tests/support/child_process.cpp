// Spawning helper programs for the transport tests and reading their output.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kwel/network/zmq_utils.h"

// Runs helper programs on pipes and turns their output into lines. The constructor spawns the
// child, read_line collects output in buffer_ and hands out one line at a time, and wait_for_line,
// finish and read_number are built on it. finish() reaps the child and sets pid_ to -1; otherwise
// the destructor kills it.
extern char** environ;

namespace test_support {

child_process::child_process(const std::vector<std::string>& argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a child that exited early must not end the test
    int fds[2];
    int in[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray copy of a write
    // end would hold back the end of file. The dup2 copies below do not carry the flag, so the
    // child keeps its three standard streams.
    if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Error output shares the pipe with standard output, so read_line returns lines from both.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: with its own copy of the write end open, read() would
    // not report the end of the output.
    close(fds[1]);
    close(in[0]);
    out_fd_ = fds[0];
    in_fd_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

child_process::~child_process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the killed child so that it does not stay a zombie.
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (in_fd_ >= 0) close(in_fd_);
}

void child_process::write_line(const std::string& line) {
    const std::string text = line + "\n";
    // A partial write counts as a failure too.
    if (in_fd_ < 0 || write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to the child");
}

std::optional<std::string> child_process::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered lines are served before the clock is checked, so they come back even when the
        // timeout is zero or negative.
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
        pollfd pfd{out_fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to stop.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(out_fd_, chunk, sizeof(chunk));
        if (n <= 0) {
            close(out_fd_);
            out_fd_ = -1;
            if (buffer_.empty()) return std::nullopt;
            // Ends a last line that had no newline: if the output stops after "abc", the next pass
            // returns "abc". The transcript does not get this extra newline.
            buffer_ += '\n';
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        transcript_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool child_process::wait_for_line(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each read gets only the time still left, so the timeout covers the whole search. Lines
    // before the match are consumed.
    while (auto next = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
        if (*next == line) return true;
    }
    return false;
}

void child_process::send_signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

int child_process::finish(std::string* rest) {
    if (in_fd_ >= 0) {
        // Closing the input gives the child an end of file, which ends programs that read until
        // then.
        close(in_fd_);
        in_fd_ = -1;
    }
    // Output is drained before waiting, since a child blocked on a full pipe could not exit. The
    // 30 seconds apply to each line, not to the total.
    while (auto line = read_line(std::chrono::seconds(30))) {
        if (rest) *rest += *line + "\n";
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // The process id may be reused once reaped, so later signals and the destructor must skip it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_to_end(const std::vector<std::string>& argv, std::string& output) {
    child_process child(argv);
    const int status = child.finish(&output);
    return status;
}

std::unique_ptr<child_process> start_peer(const char* script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{python(), py_script(script)};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<child_process>(argv);
}

std::unique_ptr<child_process> start_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<child_process>(argv);
}

std::optional<int> read_number(child_process& child, const std::string& prefix) {
    while (const auto line = child.read_line()) {
        // rfind from position 0 tests only the start of the line. With prefix "port ", the line
        // "port 4242" gives 4242; text that is not a number makes stoi throw.
        if (line->rfind(prefix, 0) == 0) return std::stoi(line->substr(prefix.size()));
    }
    return std::nullopt;
}

std::vector<std::string> output_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline is left out: "a\nb" gives only "a", while an empty line in
    // between gives an empty string.
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string python() {
    return TINTARA_PYTHON;
}
std::string py_script(const char* name) {
    return std::string(TINTARA_SOURCE_DIR) + "/tests/support/py/" + name;
}
std::string tool_path() {
    return std::string(TINTARA_BINARY_DIR) + "/bin/tintara-tool";
}

namespace {

// The socket files of the identifiers this process handed out, removed when it exits.
class made_sockets {
public:
    void add(std::string path) {
        std::lock_guard lock(m_mutex);
        m_paths.push_back(std::move(path));
    }
    ~made_sockets() {
        // Results are ignored, as an identifier may have been handed out without its socket being
        // created.
        for (const std::string& path : m_paths) ::unlink(path.c_str());
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

}  // namespace

std::string unique_id(const char* stem) {
    static std::atomic<int> counter{0};
    static made_sockets s_sockets;
    // The process id separates processes and the atomic counter separates calls: stem "x" in
    // process 77 gives test_x_77_0, then test_x_77_1.
    std::string id =
        std::string("test_") + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    s_sockets.add(kwel::network::zmq_utils::id_to_ipc(id.c_str()));
    return id;
}

}  // namespace test_support
