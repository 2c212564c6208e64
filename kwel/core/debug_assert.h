// Assertion macros for preconditions: a failed check is reported through the module's handler, then aborts.
#pragma once

#include <cstdlib>

namespace debug_assert {

struct source_location {
    const char* file_name;
    unsigned line_number;
};

}  // namespace debug_assert

namespace kwel::core {

// Handler of the core library's assertions: logs one line at error level and returns.
struct KwelModule {
    static void handle(const debug_assert::source_location& loc, const char* expression,
                       const char* message = nullptr) noexcept;
};

}  // namespace kwel::core

#define DEBUG_ASSERT_CURRENT_LOCATION \
    (::debug_assert::source_location{__FILE__, static_cast<unsigned>(__LINE__)})

// DEBUG_ASSERT(expr, module [, message]): module is a type with a static handle() as KwelModule has.
#define DEBUG_ASSERT(expr, module, ...)                                                                \
    do {                                                                                               \
        if (!(expr)) {                                                                                 \
            decltype(module)::handle(DEBUG_ASSERT_CURRENT_LOCATION, #expr __VA_OPT__(, ) __VA_ARGS__); \
            std::abort();                                                                              \
        }                                                                                              \
    } while (false)

// DEBUG_UNREACHABLE(module [, message]): marks code that must never run.
#define DEBUG_UNREACHABLE(module, ...)                                                          \
    do {                                                                                        \
        decltype(module)::handle(DEBUG_ASSERT_CURRENT_LOCATION, "" __VA_OPT__(, ) __VA_ARGS__); \
        std::abort();                                                                           \
    } while (false)
