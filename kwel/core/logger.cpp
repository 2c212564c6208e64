// Builds, hands out and stops the process logger.
#include "kwel/core/logger.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "kwel/core/log_console.h"
#include "kwel/fs/fs.h"

namespace kwel::core {

namespace {
constexpr const char* k_logger_name = "console";
constexpr std::size_t k_max_file_size = 52428800;
constexpr std::size_t k_max_files = 5;
constexpr auto k_duplicate_window = std::chrono::seconds(5);
constexpr const char* k_pattern = "[%H:%M:%S.%e] [%t] %v";
// Lines below warning reach the file at the latest after this long; warnings and errors at once.
constexpr auto k_flush_interval = std::chrono::seconds(1);

// Flushes the started logger every interval, so that a process that dies (a host that crashes, a signal)
// leaves its last lines in the file. Stopped with a last flush by shutdown_logger and at process exit (or
// when a plug-in holding this code is unloaded). The thread waits on an eventfd, not a condition variable:
// a child forked while the thread waited would otherwise hang at exit, destroying a condition variable that
// still counts the parent's waiter.
class periodic_flusher {
public:
    ~periodic_flusher() { stop(); }

    void start(std::shared_ptr<spdlog::logger> logger) {
        stop();
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        if (m_wake < 0) return;
        m_logger = std::move(logger);
        m_owner = ::getpid();
        // A plain POSIX thread: it leaves nothing on the heap that a forked child would have to free.
        m_running = ::pthread_create(&m_thread, nullptr, &periodic_flusher::entry, this) == 0;
        if (!m_running) close_wake();
    }

    void stop() {
        if (!m_running) return;
        m_running = false;
        // A child forked while the thread ran has no such thread: it leaves it alone.
        if (::getpid() != m_owner) return;
        const std::uint64_t one = 1;  // an eventfd's first write cannot fail
        (void)!::write(m_wake, &one, sizeof one);
        ::pthread_join(m_thread, nullptr);
        close_wake();
    }

private:
    static void* entry(void* self) {
        static_cast<periodic_flusher*>(self)->run();
        return nullptr;
    }

    void run() {
        // The OS name only: a thread-local name would leave its exit record on the heap of a forked child.
        ::pthread_setname_np(::pthread_self(), "log_flush");
        const auto timeout = static_cast<int>(std::chrono::milliseconds(k_flush_interval).count());
        for (;;) {
            pollfd wake{m_wake, POLLIN, 0};
            const int ready = ::poll(&wake, 1, timeout);
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
            if (ready == 0) m_logger->flush();
        }
        m_logger->flush();
    }

    void close_wake() {
        ::close(m_wake);
        m_wake = -1;
        m_logger.reset();
    }

    int m_wake = -1;
    std::shared_ptr<spdlog::logger> m_logger;
    pid_t m_owner = 0;
    pthread_t m_thread{};
    bool m_running = false;
};

periodic_flusher& flusher() {
    static periodic_flusher instance;
    return instance;
}

// The console sink of the logger this process built, so that its level can be lowered later.
std::shared_ptr<spdlog::sinks::sink>& console_sink() {
    static std::shared_ptr<spdlog::sinks::sink> sink;
    return sink;
}

std::mutex& start_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<spdlog::logger> build_logger(const std::string& path) {
    auto filter = std::make_shared<spdlog::sinks::dup_filter_sink_mt>(k_duplicate_window);
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    std::string file_error;
    try {
        file_sink =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, k_max_file_size, k_max_files);
    } catch (const std::exception& e) {
        // A log file that cannot be opened must not end the process: log to the console alone.
        file_error = e.what();
    }
    console_sink() = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
    filter->add_sink(console_sink());
    if (file_sink) filter->add_sink(file_sink);
    auto logger = std::make_shared<spdlog::logger>(k_logger_name, filter);
    if (!file_error.empty()) {
        logger->set_pattern(k_pattern);
        logger->error("start_logger: cannot open the log file {}: {}", path, file_error);
    }
    return logger;
}
}  // namespace

std::shared_ptr<spdlog::logger> s_logger;
int32_t DTrace::s_tab = 0;

bool LogLevel_is_valid(LogLevel level) {
    const auto value = static_cast<int32_t>(level);
    return value >= 0 && value <= 2;
}

const char* LogLevel_to_str(LogLevel level) {
    switch (level) {
        case LogLevel::Default:
            return "Default";
        case LogLevel::Debug:
            return "Debug";
        case LogLevel::Trace:
            return "Trace";
    }
    return "";
}

const char* LogLevel_desc(LogLevel level) {
    return LogLevel_is_valid(level) ? LogLevel_to_str(level) : "Unknown";
}

bool LogLevel_from_str(const char* text, LogLevel& level) {
    if (text == nullptr) return false;
    for (auto candidate : {LogLevel::Default, LogLevel::Debug, LogLevel::Trace}) {
        if (std::string_view(text) == LogLevel_to_str(candidate)) {
            level = candidate;
            return true;
        }
    }
    return false;
}

void start_logger(const std::string& path, LogLevel level) {
    if (s_logger) return;
    try {
        const auto folder = kwel::fs::parent_path(path);
        if (!folder.empty() && !kwel::fs::exists(folder)) kwel::fs::create_directories(folder);
    } catch (const std::exception&) {
        // A folder that cannot be examined is left to the file sink, which then falls back to the console.
    }

    std::lock_guard lock(start_mutex());
    if (s_logger) return;
    s_logger = spdlog::get(k_logger_name);
    if (!s_logger) s_logger = build_logger(path);
    s_logger->set_pattern(k_pattern);
    s_logger->flush_on(spdlog::level::warn);
    flusher().start(s_logger);
    if (level != LogLevel::Default) {
        const auto threshold = level == LogLevel::Debug ? spdlog::level::debug : spdlog::level::trace;
        spdlog::set_level(threshold);
        s_logger->set_level(threshold);
    }
}

void console_warnings_only() {
    std::lock_guard lock(start_mutex());
    if (console_sink()) console_sink()->set_level(spdlog::level::warn);
}

std::shared_ptr<spdlog::logger> log() {
    if (auto logger = s_logger) return logger;
    return std::make_shared<spdlog::logger>("null_logger", std::make_shared<spdlog::sinks::null_sink_st>());
}

bool is_logger_started() {
    return s_logger != nullptr;
}

void shutdown_logger() {
    flusher().stop();
    if (s_logger) {
        s_logger->info("Shutting down the logger.");
        s_logger->flush();
        s_logger.reset();
    }
    spdlog::drop_all();
}

std::string DTrace::get_ident() {
    return std::string(static_cast<size_t>(std::clamp(s_tab, 0, 16)), ' ');
}

}  // namespace kwel::core
