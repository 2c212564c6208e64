// Test helper: routes the process logger into memory while the object lives, then puts the old one back.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kwel/core/logger.h"

class LogCapture {
public:
    LogCapture()
        : m_saved(kwel::core::s_logger), m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000)) {
        m_sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("console", m_sink);
        logger->set_level(spdlog::level::trace);
        kwel::core::s_logger = logger;
    }
    ~LogCapture() { kwel::core::s_logger = m_saved; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every captured line as "<level> <message>", oldest first (the formatter's line end removed).
    std::vector<std::string> lines() const {
        auto all = m_sink->last_formatted();
        for (auto& line : all)
            if (!line.empty() && line.back() == '\n') line.pop_back();
        return all;
    }
    // Every captured line, each ended by a line feed.
    std::string text() const {
        std::string all;
        for (const auto& line : m_sink->last_formatted()) all += line;
        return all;
    }
    // Lines equal to `line`.
    int count(std::string_view line) const {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    // Lines that contain `text`.
    int count_containing(std::string_view text) const {
        const auto all = lines();
        return static_cast<int>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // Lines of one level, e.g. "error".
    int count_level(const std::string& level) const {
        const auto all = lines();
        return static_cast<int>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.rfind(level + " ", 0) == 0; }));
    }

private:
    std::shared_ptr<spdlog::logger> m_saved;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};
