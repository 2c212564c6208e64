// Scoped timers that write the elapsed whole milliseconds or microseconds into a variable on destruction.
#pragma once

#include <chrono>
#include <cstdint>

namespace kwel::core {

template <typename Unit>
class scoped_timer {
public:
    using clock = std::chrono::steady_clock;

    explicit scoped_timer(uint32_t& result) : m_result(result), m_start(clock::now()) {}
    ~scoped_timer() {
        m_result = static_cast<uint32_t>(std::chrono::duration_cast<Unit>(clock::now() - m_start).count());
    }
    scoped_timer(const scoped_timer&) = delete;
    scoped_timer& operator=(const scoped_timer&) = delete;

    static clock::time_point now() { return clock::now(); }
    // True when more than `milliseconds` whole milliseconds have passed since `start`.
    static bool elapsed(clock::time_point start, int64_t milliseconds) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count() >
               milliseconds;
    }

private:
    uint32_t& m_result;
    clock::time_point m_start;
};

using PerfTimerMs = scoped_timer<std::chrono::milliseconds>;
using PerfTimerMcs = scoped_timer<std::chrono::microseconds>;

}  // namespace kwel::core
