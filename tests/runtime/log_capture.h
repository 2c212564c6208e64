// Test helper: routes the process logger into memory for the lifetime of the object.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kwel/core/logger.h"

// Puts a logger backed by an in-memory ring buffer into s_logger, then answers queries from the
// formatted lines. The buffer holds the last 4096 messages, so older ones drop out of the counts.
// Destruction leaves s_logger empty and does not bring back an earlier logger.
class log_capture {
public:
    log_capture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
        m_sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("console", m_sink);
        // The spdlog default level is info, which would drop debug and trace messages.
        logger->set_level(spdlog::level::trace);
        kwel::core::s_logger = logger;
    }
    ~log_capture() { kwel::core::s_logger.reset(); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Lines as "<level> <message>".
    std::vector<std::string> lines() const {
        auto all = m_sink->last_formatted();
        for (auto& line : all)
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return all;
    }
    // Matches whole lines, level included: "info ready" counts, "ready" alone does not.
    int count(const std::string& line) const {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    int count_containing(const std::string& text) const {
        const auto all = lines();
        return static_cast<int>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};
