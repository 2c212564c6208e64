// Sends the process log's lines of a chosen level and above to standard error while a command runs.
#pragma once

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <memory>

namespace tool {

class log_to_stderr {
public:
    explicit log_to_stderr(spdlog::level::level_enum level);
    ~log_to_stderr();
    log_to_stderr(const log_to_stderr&) = delete;
    log_to_stderr& operator=(const log_to_stderr&) = delete;

private:
    std::shared_ptr<spdlog::logger> m_saved;
};

}  // namespace tool
