// Stand-in for sokol_time on Linux: ticks are CLOCK_MONOTONIC nanoseconds counted from stm_setup.
#include "sokol_time.h"

#include <time.h>

static uint64_t s_start_ns;
static int s_initialized;

static uint64_t monotonic_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void stm_setup(void) {
    s_start_ns = monotonic_ns();
    s_initialized = 1;
}

uint64_t stm_now(void) {
    return s_initialized ? monotonic_ns() - s_start_ns : 0;
}

double stm_ns(uint64_t ticks) {
    return (double)ticks;
}
