// Message box stand-in: one log line and the same text on standard error.
#include "platform/boxer/boxer.h"

#include <cstdio>

#include "kwel/core/logger.h"

namespace boxer {

Selection show(const char* message, const char* title, Style style, Buttons) {
    const char* m = message ? message : "";
    const char* t = title ? title : "";
    if (style == Style::Error)
        kwel::core::log()->error("{}: {}", t, m);
    else
        kwel::core::log()->warn("{}: {}", t, m);
    std::fprintf(stderr, "%s: %s\n", t, m);
    return Selection::OK;
}

}  // namespace boxer
