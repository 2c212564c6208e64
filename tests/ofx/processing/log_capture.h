// Captures the process logger's lines, debug level included, while the object lives.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kwel/core/logger.h"

class log_capture {
public:
    // The current logger is saved before it is replaced. The ring keeps the newest 100000 lines
    // and drops older ones, so counts hold for captures up to that length.
    log_capture()
        : m_saved(kwel::core::s_logger), m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000)) {
        m_sink->set_pattern("%l %v");
        kwel::core::s_logger = std::make_shared<spdlog::logger>("console", m_sink);
        kwel::core::s_logger->set_level(spdlog::level::debug);
    }
    // Captures that overlap must end in reverse order, or an ended capture's logger is put back.
    ~log_capture() { kwel::core::s_logger = m_saved; }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Lines as "<level> <message>", e.g. "debug Step 1".
    std::vector<std::string> lines() const {
        auto lines = m_sink->last_formatted();
        for (auto& line : lines) {
            // Removes just the line end added by the formatter; a message that ends in its own
            // newline keeps it, and count() must then be given that newline too.
            if (!line.empty() && line.back() == '\n') line.pop_back();
        }
        return lines;
    }
    int count(std::string_view line) const {
        int n = 0;
        for (const auto& l : lines()) n += l == line;
        return n;
    }

private:
    std::shared_ptr<spdlog::logger> m_saved;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};
