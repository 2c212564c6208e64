// Picks the process logger "console" when it exists, else spdlog's default logger.
#include "log.hpp"

namespace mtl_cpu {

std::shared_ptr<spdlog::logger> log() {
    if (auto logger = spdlog::get("console")) return logger;
    return spdlog::default_logger();
}

}  // namespace mtl_cpu
