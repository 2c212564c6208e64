// The runtime's name for naming the calling thread; the core helper keeps the full and the OS name.
#pragma once

#include "kwel/core/thread_name.h"

namespace kwel::system {

// Names the calling thread (full name for logs, a short distinct name for the OS).
inline void set_thread_name(const char* name) {
    kwel::core::utils::set_thread_name(name);
}

}  // namespace kwel::system
