// Resident memory of a process as the kernel counts it: now, at its peak, and a reset of the peak.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/sanitizers.h"

namespace test_support {

// False in sanitizer builds, whose shadow memory and quarantine make resident sizes say nothing about the
// code under test.
constexpr bool k_resident_memory_measurable = !TINTARA_ADDRESS_SANITIZER && !TINTARA_THREAD_SANITIZER;

// A "Vm..." field of /proc/PID/status in KiB ("VmRSS" now, "VmHWM" the peak); -1 when unreadable.
inline long long status_kib(pid_t pid, const char* field) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return -1;
    const std::string format = std::string(field) + ": %lld kB";
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof(line), status))
        if (std::sscanf(line, format.c_str(), &kib) == 1) break;
    std::fclose(status);
    return kib;
}

inline long long resident_kib(pid_t pid = getpid()) {
    return status_kib(pid, "VmRSS");
}
inline long long peak_resident_kib(pid_t pid = getpid()) {
    return status_kib(pid, "VmHWM");
}

// Sets the peak back to what is resident now (a process may do it for itself or its children).
inline bool reset_peak_resident(pid_t pid = getpid()) {
    FILE* refs = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w");
    if (!refs) return false;
    const bool ok = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && ok;
}

// What a 256 MiB block, written and then freed, leaves resident (KiB): near 0 while malloc gives blocks that
// large back to the system, as glibc does unless its settings were changed.
inline long long resident_growth_after_large_block_kib() {
    const long long before = resident_kib();
    const std::size_t bytes = std::size_t{256} << 20;
    char* block = static_cast<char*>(std::malloc(bytes));
    if (block == nullptr) return 0;
    std::memset(block, 1, bytes);
    asm volatile("" : : "r"(block) : "memory");  // the block is used: the compiler keeps it
    std::free(block);
    return resident_kib() - before;
}

}  // namespace test_support
