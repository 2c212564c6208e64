// The runtime's monotonic clock (on sokol_time), sleeps, scoped timers and the interval test.
#pragma once

#include <cstdint>

namespace kwel::system {

struct clock {
    // Sets the clock up once per process; later calls keep the first start.
    static void setup();
    // Time since setup.
    static uint64_t now_ns();
    static uint64_t now_us();
    static uint64_t now_ms();
    // Sleep the whole time, resuming after a signal interrupts the sleep.
    static void sleep_ms(uint32_t milliseconds);
    static void sleep_us(uint32_t microseconds);
};

// Writes the elapsed whole milliseconds, truncated to 32 bits, into the result on destruction.
class perf_timer_ms {
public:
    explicit perf_timer_ms(uint32_t& result) : m_result(result), m_start(clock::now_ms()) {}
    ~perf_timer_ms() { m_result = static_cast<uint32_t>(clock::now_ms() - m_start); }
    perf_timer_ms(const perf_timer_ms&) = delete;
    perf_timer_ms& operator=(const perf_timer_ms&) = delete;

    static uint64_t now() { return clock::now_ms(); }
    // True, and the stamp moved to now, when more than interval milliseconds have passed since it.
    static bool elapsed(uint64_t& stamp, uint32_t interval);

private:
    uint32_t& m_result;
    uint64_t m_start;
};

// The same in microseconds.
class perf_timer_mcs {
public:
    explicit perf_timer_mcs(uint32_t& result) : m_result(result), m_start(clock::now_us()) {}
    ~perf_timer_mcs() { m_result = static_cast<uint32_t>(clock::now_us() - m_start); }
    perf_timer_mcs(const perf_timer_mcs&) = delete;
    perf_timer_mcs& operator=(const perf_timer_mcs&) = delete;

private:
    uint32_t& m_result;
    uint64_t m_start;
};

}  // namespace kwel::system
