// Test helper that routes the process logger into memory for the lifetime of the object.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kwel/core/logger.h"

// Swaps the process-wide logger for one that writes to a ring buffer and puts the saved one back
// on destruction, so a test can inspect what was logged meanwhile. Nested captures must end in
// reverse order, or the wrong logger is restored. Only the latest 4096 messages are kept.
class LogCapture {
public:
    LogCapture()
        : m_saved(kwel::core::s_logger), m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
        m_sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
        // A new spdlog logger starts at info, which would drop debug and trace messages.
        logger->set_level(spdlog::level::trace);
        kwel::core::s_logger = logger;
    }
    ~LogCapture() { kwel::core::s_logger = m_saved; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every captured line as "<level> <message>", oldest first.
    std::vector<std::string> lines() const {
        auto all = m_sink->last_formatted();
        for (auto& line : all)
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return all;
    }
    std::size_t count(const std::string& line) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    std::size_t count_level(const std::string& level) const {
        // The added space makes the level match as a whole word at the start.
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.rfind(level + " ", 0) == 0; }));
    }

private:
    std::shared_ptr<spdlog::logger> m_saved;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};
