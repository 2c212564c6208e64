// Tests of the processor and memory information with stand-in machine queries (8 cores, 16 threads,
// 16 GiB), the fall-backs of failing queries, and this machine's own answers.
#include "kwel/core/system_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace core = kwel::core;
namespace si = kwel::core::system_info;

namespace {

// Feeds processor and memory detection with invented machines and checks what is derived from
// them. A test fills a set of query functions, installs it with set_platform_queries and calls
// cpu_configuration, whose findings mp_get_numcpu, mp_cpu_id and the text getters then report. The
// installed set is shared by the whole process, so the fixture puts the Linux queries back after
// each test. Installing a set also discards an earlier detection, which is why one test can
// install a second set and get a new model text.
struct machine {
    // Counts the runs of the physical core query, which tells a remembered answer from a new
    // detection.
    int physical_queries = 0;
    si::platform_queries queries(uint32_t physical, uint32_t logical, uint64_t memory) {
        si::platform_queries q;
        // Captures `this`, so the query must not run once the test's local machine is gone.
        q.physical_cpus = [this, physical](uint32_t& n) {
            ++physical_queries;
            n = physical;
            return true;
        };
        q.logical_cpus = [logical](uint32_t& n) {
            n = logical;
            return true;
        };
        q.memory_size = [memory](uint64_t& bytes) {
            bytes = memory;
            // A size of 0 reports failure; tests pass it to get a machine of unknown memory.
            return memory != 0;
        };
        q.feature_leaf = [](uint32_t& ecx, uint32_t& edx) {
            // Feature bits of CPUID leaf 1: in edx 23 is MMX, 25 SSE and 26 SSE2; in ecx 0 is
            // SSE3, 12 FMA and 28 AVX. The SSSE3 bit stays clear, which a test below needs.
            edx = (1u << 23) | (1u << 25) | (1u << 26);
            ecx = (1u << 0) | (1u << 28) | (1u << 12);
        };
        q.brand_string = [](std::string& s) {
            s = "Test CPU @ 3.00GHz";
            return true;
        };
        return q;
    }
};

class SystemInfo : public testing::Test {
protected:
    void TearDown() override { si::set_platform_queries(si::linux_queries()); }
};

}  // namespace

TEST_F(SystemInfo, BeforeDetectionTheDefaultsHold) {
    machine m;
    si::set_platform_queries(m.queries(8, 16, 0));
    // The getters do not start a detection themselves: they answer 1 although the installed
    // queries would say 16 and 8, and the query count stays 0.
    EXPECT_EQ(core::mp_get_numcpu(1), 1);
    EXPECT_EQ(core::mp_get_numcpu(0), 1);
    EXPECT_EQ(core::kwel_cpu_support_feature(~0u), 0u);
    EXPECT_EQ(core::CpuStatus_, -1);
    EXPECT_EQ(m.physical_queries, 0);
}

TEST_F(SystemInfo, EightCoresSixteenThreads) {
    machine m;
    si::set_platform_queries(m.queries(8, 16, 17179869184ull));
    uint32_t physical = 0, threads = 0, features = 0;
    char model[128];
    // Status 1 stands for more threads than cores; equal counts give 4, as the next test shows.
    EXPECT_EQ(core::cpu_configuration(physical, threads, features, model), 1);
    EXPECT_EQ(physical, 8u);
    // The thread count is per core: 16 / 8 = 2.
    EXPECT_EQ(threads, 2u);
    EXPECT_STREQ(model, "Test CPU @ 3.00GHz");
    EXPECT_EQ(features, core::cpu_feature_mmx | core::cpu_feature_sse | core::cpu_feature_sse2 |
                            core::cpu_feature_sse3 | core::cpu_feature_avx | core::cpu_feature_fma);
    // The result is the part of the asked mask that the processor has, so SSSE3 drops out.
    EXPECT_EQ(core::kwel_cpu_support_feature(core::cpu_feature_avx | core::cpu_feature_ssse3),
              core::cpu_feature_avx);
    // Argument 1 asks for logical processors, 0 for physical cores.
    EXPECT_EQ(core::mp_get_numcpu(1), 16);
    EXPECT_EQ(core::mp_get_numcpu(0), 8);
    // Valid ids run from 0 to 7, bounded by the 8 cores and not by the 16 threads.
    EXPECT_EQ(core::mp_cpu_id(7), 7);
    EXPECT_EQ(core::mp_cpu_id(8), -1);
    EXPECT_EQ(core::mp_cpu_id(-1), -1);
    EXPECT_STREQ(si::get_cpu_string(), "Test CPU @ 3.00GHz (Cores: 8 Threads: 16)");

    // A second call does not ask the machine again.
    EXPECT_EQ(core::cpu_configuration(physical, threads, features, model), 1);
    EXPECT_EQ(m.physical_queries, 1);

    uint32_t p = 0, t = 0, f = 0;
    int32_t status = 0;
    char model2[128];
    EXPECT_EQ(si::get_cpu_info(&p, &t, model2, &f, &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(p * t, 16u);
    EXPECT_STREQ(model2, model);

    core::mem_info info;
    si::get_mem_info(&info);
    EXPECT_EQ(info.total, 17179869184ull);
    // 12 GiB, three quarters of the 16 GiB total.
    EXPECT_EQ(info.available, 12884901888ull);
    EXPECT_EQ(info.total_2, info.total);
    EXPECT_EQ(info.available_2, info.available);
    EXPECT_EQ(info.reserved, 0u);
    // The text shows one more than the plain quotient: 17179869184 / 1048576 is 16384. The number
    // is padded to nine characters.
    EXPECT_STREQ(si::get_mem_string(), " 16385.00 Mb");
}

TEST_F(SystemInfo, EqualCountsGiveStatusFour) {
    machine m;
    si::set_platform_queries(m.queries(4, 4, 0));
    uint32_t physical = 0, threads = 0, features = 0;
    char model[128];
    EXPECT_EQ(core::cpu_configuration(physical, threads, features, model), 4);
    EXPECT_EQ(threads, 1u);
    core::mem_info info;
    si::get_mem_info(&info);
    EXPECT_EQ(info.total, 536870912u);  // unknown memory counts as 512 MiB
    EXPECT_STREQ(si::get_mem_string(), "   513.00 Mb");
}

TEST_F(SystemInfo, FailingQueriesFallBack) {
    si::platform_queries q;
    q.physical_cpus = [](uint32_t&) { return false; };
    q.logical_cpus = [](uint32_t&) { return false; };
    // No brand query is set, so the model text is built from the machine name instead.
    q.machine_name = [](std::string& s) {
        s = "x86_64";
        return true;
    };
    si::set_platform_queries(q);
    uint32_t physical = 0, threads = 0, features = 0;
    char model[128];
    EXPECT_EQ(core::cpu_configuration(physical, threads, features, model), 4);
    EXPECT_EQ(physical, 1u);
    EXPECT_EQ(threads, 1u);
    EXPECT_EQ(features, 0u);
    EXPECT_STREQ(model, "x86_64 (0,0)");

    // With no query set at all even the machine name is missing; an unset query has to count as a
    // failed one.
    si::set_platform_queries({});
    core::cpu_configuration(physical, threads, features, model);
    EXPECT_STREQ(model, "Unknown");
}

TEST_F(SystemInfo, ModelTextIsCutTo127Characters) {
    machine m;
    auto q = m.queries(2, 2, 0);
    q.brand_string = [](std::string& s) {
        // Longer than the caller's 128 bytes, which hold 127 characters and the terminating zero.
        s = std::string(300, 'm');
        return true;
    };
    si::set_platform_queries(q);
    uint32_t physical = 0, threads = 0, features = 0;
    char model[128];
    core::cpu_configuration(physical, threads, features, model);
    EXPECT_EQ(std::strlen(model), 127u);
}

TEST_F(SystemInfo, ThisMachine) {
    uint32_t physical = 0, threads = 0, features = 0;
    char model[128];
    const int32_t status = core::cpu_configuration(physical, threads, features, model);
    // Either status is right here, depending on whether this processor runs several threads per
    // core.
    EXPECT_TRUE(status == 1 || status == 4);
    EXPECT_GE(physical, 1u);
    EXPECT_LE(static_cast<unsigned>(core::mp_get_numcpu(1)), std::thread::hardware_concurrency() * 2);
    EXPECT_NE(features & core::cpu_feature_sse2, 0u);  // every x86_64 processor has SSE2
    EXPECT_GT(std::strlen(model), 0u);
    core::mem_info info;
    si::get_mem_info(&info);
    // 1 << 28 is 256 MiB, half of the 512 MiB that stand in for unknown memory.
    EXPECT_GT(info.total, 1ull << 28);
}
