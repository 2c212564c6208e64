// The core library's assertion handler: one error line naming the place and the failed check.
#include "kwel/core/debug_assert.h"

#include "kwel/core/logger.h"

namespace kwel::core {

void KwelModule::handle(const debug_assert::source_location& loc, const char* expression,
                        const char* message) noexcept {
    try {
        const bool has_expression = expression != nullptr && *expression != '\0';
        auto logger = log();
        if (has_expression && message)
            logger->error("[debug assert] {}:{}: Assertion '{}' failed - {}.", loc.file_name, loc.line_number,
                          expression, message);
        else if (has_expression)
            logger->error("[debug assert] {}:{}: Assertion '{}' failed.", loc.file_name, loc.line_number,
                          expression);
        else if (message)
            logger->error("[debug assert] {}:{}: Unreachable code reached - {}.", loc.file_name,
                          loc.line_number, message);
        else
            logger->error("[debug assert] {}:{}: Unreachable code reached.", loc.file_name, loc.line_number);
        logger->flush();
    } catch (...) {
        // Reporting must never throw out of a failed assertion.
    }
}

}  // namespace kwel::core
