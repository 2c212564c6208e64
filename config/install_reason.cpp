// Records the installer's error lines beside the process log and words the install failure dialog.
#include "config/install_reason.h"

#include <spdlog/sinks/base_sink.h>

#include <deque>
#include <mutex>

#include "kwel/core/logger.h"

namespace qel {

namespace {
// A dialog shows the last lines of a long story only.
constexpr std::size_t k_kept_lines = 5;
}  // namespace

// Attached to the logger that install_reason puts in place. base_sink holds mutex_ while it calls
// sink_it_(), and text() locks the same mutex, so logging and reading cannot overlap.
class error_lines_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text() {
        std::lock_guard lock(mutex_);
        std::string joined;
        // The newline goes between lines only: "a" and "b" give "a", a newline, "b".
        for (const auto& line : m_lines) joined += (joined.empty() ? "" : "\n") + line;
        return joined;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (msg.level < spdlog::level::err) return;
        // The payload is a view that lasts only for this call, so its text is copied. A sixth
        // error pushes out the first.
        m_lines.emplace_back(msg.payload.data(), msg.payload.size());
        if (m_lines.size() > k_kept_lines) m_lines.pop_front();
    }
    void flush_() override {}

private:
    std::deque<std::string> m_lines;
};

install_reason::install_reason()
    : m_saved(kwel::core::s_logger), m_sink(std::make_shared<error_lines_sink>()) {
    std::vector<spdlog::sink_ptr> sinks;
    if (m_saved) sinks = m_saved->sinks();
    sinks.push_back(m_sink);
    auto tee =
        std::make_shared<spdlog::logger>(m_saved ? m_saved->name() : "install", sinks.begin(), sinks.end());
    // A new logger starts at info level; without this, debug lines would stop reaching the saved
    // sinks.
    if (m_saved) tee->set_level(m_saved->level());
    kwel::core::s_logger = std::move(tee);
}

install_reason::~install_reason() {
    // Puts back the logger found at construction, so nested instances must end in reverse order.
    kwel::core::s_logger = m_saved;
}

std::string install_reason::text() const {
    return m_sink->text();
}

std::string install_failure_text(const std::string& reason) {
    if (reason.empty())
        return "Could not install the plugin. You may need administrator rights, or the host application's "
               "plugin folder may be missing.";
    return "Could not install the plugin:\n\n" + reason;
}

}  // namespace qel
