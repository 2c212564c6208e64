// Error-level logging of one message with one text argument through the shared process logger.
#pragma once

#include <string>

#include "kwel/core/logger.h"

namespace kwel::system {

inline void log_error(fmt::format_string<const std::string&> format, const std::string& argument) {
    kwel::core::log()->error(format, argument);
}

}  // namespace kwel::system
