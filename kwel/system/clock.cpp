// The runtime's monotonic clock on sokol_time and nanosleep-based sleeps.
#include "kwel/system/clock.h"

#include <sokol_time.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace kwel::system {

namespace {
// Gives monotonic time readings and sleeps through static functions. sokol_time must be set up
// before its first reading, so setup() comes before now_*() and the timers; the flag here lets a
// single caller run stm_setup.
std::atomic<bool> s_clock_initialized{false};

void sleep_ns(uint64_t nanoseconds) {
    timespec remaining{static_cast<time_t>(nanoseconds / 1000000000ull),
                       static_cast<long>(nanoseconds % 1000000000ull)};
    // nanosleep writes the unslept time back into remaining, so a retry after a signal waits only
    // for the rest.
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR) return;
    }
}
}  // namespace

void clock::setup() {
    if (s_clock_initialized.exchange(true)) return;
    stm_setup();
}

uint64_t clock::now_ns() {
    return static_cast<uint64_t>(stm_ns(stm_now()));
}

uint64_t clock::now_us() {
    return static_cast<uint64_t>(stm_ns(stm_now()) / 1000.0);
}

uint64_t clock::now_ms() {
    return static_cast<uint64_t>(stm_ns(stm_now()) / 1000000.0);
}

void clock::sleep_ms(uint32_t milliseconds) {
    sleep_ns(static_cast<uint64_t>(milliseconds) * 1000000ull);
}

void clock::sleep_us(uint32_t microseconds) {
    sleep_ns(static_cast<uint64_t>(microseconds) * 1000ull);
}

bool perf_timer_ms::elapsed(uint64_t& stamp, uint32_t interval) {
    const uint64_t now = clock::now_ms();
    // The first test keeps the unsigned difference from wrapping when stamp lies ahead of now.
    // With stamp 100 and interval 16, a now of 116 gives false and 117 gives true.
    if (now <= stamp || now - stamp <= interval) return false;
    stamp = now;
    return true;
}

}  // namespace kwel::system
