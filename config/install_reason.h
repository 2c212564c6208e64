// Keeps the errors the installer logs during one request, so that its failure dialog can say why.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace qel {

class error_lines_sink;

// While it lives, every line still reaches the process log, and the error-level lines are kept as well.
// For the GUI thread: it swaps the process logger for its lifetime.
class install_reason {
public:
    install_reason();
    ~install_reason();
    install_reason(const install_reason&) = delete;
    install_reason& operator=(const install_reason&) = delete;

    // The last few error lines logged since construction, one a line; empty when none was logged.
    std::string text() const;

private:
    std::shared_ptr<spdlog::logger> m_saved;
    std::shared_ptr<error_lines_sink> m_sink;
};

// The install failure dialog's text: what failed, then the logged reason when there is one.
std::string install_failure_text(const std::string& reason);

}  // namespace qel
