// The process logger: one "console" logger for the whole process, a discarding one before start and after
// stop.
#pragma once

#include <spdlog/spdlog.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kwel::core {

enum class LogLevel : int32_t { Default = 0, Debug = 1, Trace = 2 };

bool LogLevel_is_valid(LogLevel level);
const char* LogLevel_to_str(LogLevel level);  // "" for an unknown value
const char* LogLevel_desc(LogLevel level);    // "Unknown" for an unknown value
bool LogLevel_from_str(const char* text, LogLevel& level);

extern std::shared_ptr<spdlog::logger> s_logger;

// Builds the process logger once; later calls keep the first logger, path and level.
void start_logger(const std::string& path, LogLevel level);
// The process logger, or a fresh logger that discards everything while none is started.
std::shared_ptr<spdlog::logger> log();
bool is_logger_started();
void shutdown_logger();

// Indentation for trace output.
struct DTrace {
    static int32_t s_tab;
    static std::string get_ident();
};

}  // namespace kwel::core
