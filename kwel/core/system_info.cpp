// Processor detection (sysfs topology, sysconf, CPUID) and memory size, through replaceable queries.
#include "kwel/core/system_info.h"

#include <cpuid.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

#include "kwel/core/string_utils.h"

namespace kwel::core {

// Detects the processor once, on demand, and keeps the result in these globals; memory size is
// queried afresh on each request. cpu_configuration runs the detection under the state's mutex
// while the status is -1, and get_cpu_info and get_cpu_string go through it. The queries are
// replaceable functions, and set_platform_queries also discards the stored result so that the next
// request detects again. A failed or absent query falls back to a default instead of an error.
std::atomic<int32_t> CpuStatus_{-1};
std::atomic<uint32_t> CpuNumPhysical_{1};
// Holds threads per core, not the total; multiply by CpuNumPhysical_ for that.
std::atomic<uint32_t> CpuNumLogical_{1};
std::atomic<uint32_t> CpuFeatures_{0};
char CpuModelStr_[128] = {};

namespace {

// In bytes, 512 MiB; get_mem_info reports it when the memory query is absent, fails or gives 0.
constexpr uint64_t k_fallback_memory = 536870912;

struct detection_state {
    std::mutex mutex;  // guards the detection, the model text and the queries
    system_info::platform_queries queries = system_info::linux_queries();
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
detection_state& state() {
    static detection_state s;
    return s;
}

bool read_number(const std::string& path, unsigned& value) {
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// Physical cores: distinct (package, core) pairs of the online processors.
bool sysfs_physical_cpus(uint32_t& count) {
    // Threads of one core share a pair and collapse in the set: (0,0), (0,1), (0,0), (0,1) counts
    // as 2 cores. Processors without readable topology files are skipped.
    std::set<std::pair<unsigned, unsigned>> cores;
    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    for (long cpu = 0; cpu < processors; ++cpu) {
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        unsigned package = 0, core = 0;
        if (read_number(base + "physical_package_id", package) && read_number(base + "core_id", core))
            cores.emplace(package, core);
    }
    count = static_cast<uint32_t>(cores.size());
    return count > 0;
}

// The caller must hold the state's mutex, since this writes the model text.
void run_detection(const system_info::platform_queries& q) {
    uint32_t physical = 0;
    // Forcing at least 1 also protects the division below from a zero divisor.
    if (!q.physical_cpus || !q.physical_cpus(physical) || physical == 0) physical = 1;
    uint32_t logical = 0;
    if (!q.logical_cpus || !q.logical_cpus(logical)) logical = physical;
    // Whole-number division: 8 logical on 4 physical gives 2.
    const uint32_t threads_per_core = logical / physical;

    uint32_t ecx = 0, edx = 0;
    if (q.feature_leaf) q.feature_leaf(ecx, edx);
    // The position in this table is the bit in our own mask, and the pair names the source
    // register and bit. Bits 25 and 26 of edx land in bits 1 and 2, giving 6. Reordering entries
    // changes what masks passed to kwel_cpu_support_feature mean.
    const std::pair<uint32_t, int> map[] = {{edx, 23}, {edx, 25}, {edx, 26}, {ecx, 0}, {ecx, 9},
                                            {ecx, 19}, {ecx, 20}, {ecx, 28}, {ecx, 12}};
    uint32_t features = 0;
    for (std::size_t bit = 0; bit < std::size(map); ++bit)
        if ((map[bit].first >> map[bit].second) & 1u) features |= 1u << bit;

    // The brand string, else the hardware name with family and subfamily (no such queries here: 0,0).
    std::string model, machine;
    if (!q.brand_string || !q.brand_string(model))
        model = q.machine_name && q.machine_name(machine) ? machine + " (0,0)" : "Unknown";
    std::snprintf(CpuModelStr_, sizeof CpuModelStr_, "%s", model.c_str());

    CpuNumPhysical_ = physical;
    CpuNumLogical_ = threads_per_core;
    CpuFeatures_ = features;
    // Either value replaces -1, which stops later calls from detecting again.
    CpuStatus_ = threads_per_core < 2 ? 4 : 1;
}

}  // namespace

// `model` must have room for 128 bytes: the stored text is cut to 127 characters plus NUL and
// copied here without a length.
int32_t cpu_configuration(uint32_t& physical, uint32_t& threads_per_core, uint32_t& features, char* model) {
    std::lock_guard lock(state().mutex);
    if (CpuStatus_ == -1) run_detection(state().queries);
    physical = CpuNumPhysical_;
    threads_per_core = CpuNumLogical_;
    features = CpuFeatures_;
    std::strcpy(model, CpuModelStr_);
    return CpuStatus_;
}

// Does not start a detection: until cpu_configuration has run, the stored features are 0 and so is
// the answer.
uint32_t kwel_cpu_support_feature(uint32_t mask) {
    return mask & CpuFeatures_;
}

// Nonzero `threads` counts hardware threads, zero counts cores; before detection both are 1.
int mp_get_numcpu(int threads) {
    return static_cast<int>(threads ? CpuNumPhysical_ * CpuNumLogical_ : CpuNumPhysical_.load());
}

int mp_cpu_id(int index) {
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends:
    // with 4 cores, 3 stays 3, while 4 and -1 give -1.
    return static_cast<uint32_t>(index) < CpuNumPhysical_ ? index : -1;
}

namespace system_info {

platform_queries linux_queries() {
    platform_queries q;
    q.physical_cpus = sysfs_physical_cpus;
    q.logical_cpus = [](uint32_t& count) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<uint32_t>(online) : 0;
        return online > 0;
    };
    q.memory_size = [](uint64_t& bytes) {
        const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page_size <= 0) return false;
        bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
        return true;
    };
    // Without this CPUID leaf the outputs stay untouched, so the caller must zero them first, as
    // run_detection does.
    q.feature_leaf = [](uint32_t& ecx, uint32_t& edx) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            ecx = c;
            edx = d;
        }
    };
    q.brand_string = [](std::string& brand) {
        // The brand text spans three extended leaves, so the highest supported one must reach the
        // last of them.
        if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u) return false;
        unsigned regs[12] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf)
            __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                        &regs[leaf * 4 + 3]);
        // Three leaves of four 4-byte registers fill 48 bytes; the 49th stays zero as terminator.
        char text[49] = {};
        std::memcpy(text, regs, 48);
        brand = text;
        return true;
    };
    q.machine_name = [](std::string& name) {
        utsname info{};
        if (::uname(&info) != 0) return false;
        name = info.machine;
        return true;
    };
    return q;
}

void set_platform_queries(platform_queries queries) {
    std::lock_guard lock(state().mutex);
    state().queries = std::move(queries);
    // Back to "not detected", under the same lock that cpu_configuration holds while it checks and
    // detects.
    CpuStatus_ = -1;
    CpuNumPhysical_ = 1;
    CpuNumLogical_ = 1;
    CpuFeatures_ = 0;
    CpuModelStr_[0] = '\0';
}

// All five pointers must be valid, and `model` must hold 128 bytes.
int get_cpu_info(uint32_t* physical, uint32_t* threads_per_core, char* model, uint32_t* features,
                 int32_t* status) {
    uint32_t p = 0, t = 0, f = 0;
    char scratch[128];
    *status = cpu_configuration(p, t, f, scratch);
    *physical = p;
    *threads_per_core = t;
    *features = f;
    std::snprintf(model, 128, "%s", scratch);
    return 1;
}

void get_mem_info(mem_info* info) {
    *info = {};
    uint64_t bytes = 0;
    std::function<bool(uint64_t&)> query;
    {
        // Only the copy is made under the lock; the query runs after it is released, so it may
        // itself call functions that take this mutex.
        std::lock_guard lock(state().mutex);
        query = state().queries.memory_size;
    }
    if (!query || !query(bytes) || bytes == 0) bytes = k_fallback_memory;
    info->total = info->total_2 = bytes;
    // An estimate, not a measurement: three quarters of the total, so 536870912 gives 402653184.
    info->available = info->available_2 = static_cast<uint64_t>(static_cast<double>(bytes) * 0.75);
}

const char* get_cpu_string() {
    uint32_t physical = 0, threads = 0, features = 0;
    char model[128];
    cpu_configuration(physical, threads, features, model);
    // The stored count is per core, so 4 cores with 2 threads each print "Cores: 4 Threads: 8".
    return string_utils::string_format_to("{} (Cores: {} Threads: {})", model, physical, physical * threads);
}

const char* get_mem_string() {
    mem_info info;
    get_mem_info(&info);
    return string_utils::string_fmt("%9.2f Mb", static_cast<double>(info.total + 1047552) / 1048576.0);
}

}  // namespace system_info
}  // namespace kwel::core
