// Sends the process log to one sink, messages only, for the length of a command or a step of one.
#include "scoped_log.h"

#include <spdlog/sinks/stdout_sinks.h>

#include "kwel/core/logger.h"

namespace tool {

scoped_log::scoped_log(std::shared_ptr<spdlog::sinks::sink> sink, spdlog::level::level_enum level)
    : m_saved(kwel::core::s_logger) {
    sink->set_pattern("%v");
    kwel::core::s_logger = std::make_shared<spdlog::logger>("tintara-tool", std::move(sink));
    kwel::core::s_logger->set_level(level);
}

scoped_log::scoped_log(spdlog::level::level_enum level)
    : scoped_log(std::make_shared<spdlog::sinks::stderr_sink_mt>(), level) {}

scoped_log::~scoped_log() {
    kwel::core::s_logger = m_saved;
}

}  // namespace tool
