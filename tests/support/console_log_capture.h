// Test helper: captures what the logger registered as "console" writes (the Metal stand-in logs there).
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ConsoleLogCapture {
public:
    ConsoleLogCapture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
        m_sink->set_pattern("%l %v");
        spdlog::drop("console");
        auto logger = std::make_shared<spdlog::logger>("console", m_sink);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~ConsoleLogCapture() { spdlog::drop("console"); }

    // Puts back the "level message" form after another owner of the logger changed its pattern.
    void restore_pattern() { m_sink->set_pattern("%l %v"); }

    std::vector<std::string> lines() const { return m_sink->last_formatted(); }
    bool contains(std::string_view text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    size_t count(std::string_view text) const {
        const auto all = lines();
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};
