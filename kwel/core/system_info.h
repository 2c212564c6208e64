// Processor and memory information: detected once per process into process-wide values, reported as
// numbers or display texts. The platform queries behind it can be replaced (tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kwel::core {

// -1: not detected yet; 1: more than one hardware thread per core; 4: one thread per core.
extern std::atomic<int32_t> CpuStatus_;
extern std::atomic<uint32_t> CpuNumPhysical_;  // physical cores
extern std::atomic<uint32_t> CpuNumLogical_;   // hardware threads per core (not the total)
extern std::atomic<uint32_t> CpuFeatures_;     // feature bits below
extern char CpuModelStr_[128];

enum cpu_feature : uint32_t {
    cpu_feature_mmx = 1u << 0,
    cpu_feature_sse = 1u << 1,
    cpu_feature_sse2 = 1u << 2,
    cpu_feature_sse3 = 1u << 3,
    cpu_feature_ssse3 = 1u << 4,
    cpu_feature_sse41 = 1u << 5,
    cpu_feature_sse42 = 1u << 6,
    cpu_feature_avx = 1u << 7,
    cpu_feature_fma = 1u << 8,
};

struct mem_info {
    uint64_t total = 0;
    uint64_t available = 0;  // three quarters of total
    uint64_t total_2 = 0;
    uint64_t available_2 = 0;
    uint64_t reserved = 0;
};

// Runs the detection once, then copies the results; returns the status.
int32_t cpu_configuration(uint32_t& physical, uint32_t& threads_per_core, uint32_t& features, char* model);
// mask AND the detected features (0 before detection).
uint32_t kwel_cpu_support_feature(uint32_t mask);
// Physical cores times threads per core when `threads` is non-zero, else physical cores (1 before detection).
int mp_get_numcpu(int threads);
// The index when it is below the physical core count, else -1.
int mp_cpu_id(int index);

namespace system_info {

// What the machine answers; each query returns false when it fails.
struct platform_queries {
    std::function<bool(uint32_t&)> physical_cpus;
    std::function<bool(uint32_t&)> logical_cpus;
    std::function<bool(uint64_t&)> memory_size;
    std::function<void(uint32_t& ecx, uint32_t& edx)> feature_leaf;  // processor identification leaf 1
    std::function<bool(std::string&)> brand_string;  // extended leaves 0x80000002..4, when present
    std::function<bool(std::string&)> machine_name;  // hardware name, e.g. "x86_64"
};

// The queries of this machine: sysfs topology, sysconf, CPUID, uname.
platform_queries linux_queries();
// Replaces the queries and forgets the detection (tests).
void set_platform_queries(platform_queries queries);

// Runs the detection into scratch space and copies the globals out; returns 1.
int get_cpu_info(uint32_t* physical, uint32_t* threads_per_core, char* model, uint32_t* features,
                 int32_t* status);
void get_mem_info(mem_info* info);
// "{model} (Cores: {physical} Threads: {physical * threads per core})" in the string ring.
const char* get_cpu_string();
// "%9.2f Mb" of (installed bytes + 1047552) / 1048576 in the string ring (512 MiB when unknown).
const char* get_mem_string();

}  // namespace system_info
}  // namespace kwel::core
