// Sends the process log to one sink, messages only, for the length of a command or a step of one.
#pragma once

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <memory>

namespace tool {

class scoped_log {
public:
    // Lines of `level` and above go to `sink` until this object goes; then the process log is back.
    scoped_log(std::shared_ptr<spdlog::sinks::sink> sink, spdlog::level::level_enum level);
    // The same, to standard error.
    explicit scoped_log(spdlog::level::level_enum level);
    ~scoped_log();
    scoped_log(const scoped_log&) = delete;
    scoped_log& operator=(const scoped_log&) = delete;

private:
    std::shared_ptr<spdlog::logger> m_saved;
};

}  // namespace tool
