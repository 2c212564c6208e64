// Logging of the Metal stand-in: through the process logger "console" when one is registered.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace mtl_cpu {

std::shared_ptr<spdlog::logger> log();

}  // namespace mtl_cpu
