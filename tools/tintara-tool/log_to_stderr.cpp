// The process log on standard error for the length of a command: messages only, one per line.
#include "log_to_stderr.h"

#include <spdlog/sinks/stdout_sinks.h>

#include "kwel/core/logger.h"

namespace tool {

log_to_stderr::log_to_stderr(spdlog::level::level_enum level) : m_saved(kwel::core::s_logger) {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_pattern("%v");
    kwel::core::s_logger = std::make_shared<spdlog::logger>("tintara-tool", sink);
    kwel::core::s_logger->set_level(level);
}

log_to_stderr::~log_to_stderr() {
    kwel::core::s_logger = m_saved;
}

}  // namespace tool
