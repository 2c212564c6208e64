// Stand-in for sokol_time: a monotonic tick clock (stm_setup, stm_now, stm_ns) on CLOCK_MONOTONIC.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Records the current tick as the start; ticks are nanoseconds of the monotonic clock.
void stm_setup(void);
// Ticks since stm_setup (0 before it).
uint64_t stm_now(void);
// A tick count converted to nanoseconds.
double stm_ns(uint64_t ticks);

#ifdef __cplusplus
}
#endif
