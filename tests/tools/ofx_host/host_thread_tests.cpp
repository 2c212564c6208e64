// Checks the test host's multi-thread suite: every index runs once on spawned threads, and counted mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tools/ofx_host/multi_thread.h"

namespace {

using ofx_host::multi_thread;
// Runs work through the host's multi-thread suite and checks it from both sides: the worker
// function records what it sees on its thread, and the test reads the record after multiThread has
// returned. The second test locks one mutex from its own thread and from others.
const OfxMultiThreadSuiteV1& suite = multi_thread::suite;

struct Record {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> spawned{0};
    std::atomic<int> index_mismatch{0};
    std::atomic<OfxStatus> nested{kOfxStatOK};
    explicit Record(unsigned int n) : runs(n) {}
};

void count_run(unsigned int index, unsigned int max, void* arg) {
    auto* r = static_cast<Record*>(arg);
    // The nested call below passes max 1 with a record of ten; were it ever run, this return would
    // stop it from counting or nesting further.
    if (max != r->runs.size()) return;
    ++r->runs[index];
    r->spawned += suite.multiThreadIsSpawnedThread();
    // 99 is no index of the ten used here, so a call that writes nothing shows up as a mismatch.
    unsigned int reported = 99;
    suite.multiThreadIndex(&reported);
    if (reported != index) ++r->index_mismatch;
    r->nested = suite.multiThread(count_run, 1, arg);
}

TEST(HostMultiThread, EveryIndexRunsOnceOnSpawnedThreads) {
    multi_thread::set_cpu_count(3);
    unsigned int cpus = 0;
    EXPECT_EQ(suite.multiThreadNumCPUs(&cpus), kOfxStatOK);
    EXPECT_EQ(cpus, 3u);
    Record r(10);
    EXPECT_EQ(suite.multiThread(count_run, 10, &r), kOfxStatOK);
    for (auto& runs : r.runs) EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(r.spawned.load(), 10);
    EXPECT_EQ(r.index_mismatch.load(), 0);
    EXPECT_EQ(r.nested.load(), kOfxStatErrExists);
    EXPECT_EQ(suite.multiThreadIsSpawnedThread(), 0);
    EXPECT_EQ(suite.multiThread(nullptr, 2, nullptr), kOfxStatFailed);
    // The CPU count is static, so it is put back to 0 for later tests in this process.
    multi_thread::set_cpu_count(0);
}

TEST(HostMultiThread, MutexCountsLocksPerOwningThread) {
    OfxMutexHandle m = nullptr;
    ASSERT_EQ(suite.mutexCreate(&m, 1), kOfxStatOK);  // created locked once by this thread
    EXPECT_EQ(suite.mutexTryLock(m), kOfxStatOK);     // the owner may lock again
    OfxStatus other_try = kOfxStatOK;
    OfxStatus other_unlock = kOfxStatOK;
    std::thread([&] {
        other_try = suite.mutexTryLock(m);
        other_unlock = suite.mutexUnLock(m);
    }).join();
    EXPECT_EQ(other_try, kOfxStatFailed);
    EXPECT_EQ(other_unlock, kOfxStatFailed);
    // Created locked once and locked again by the try makes two, so two unlocks succeed and the
    // third fails.
    EXPECT_EQ(suite.mutexUnLock(m), kOfxStatOK);
    EXPECT_EQ(suite.mutexUnLock(m), kOfxStatOK);
    EXPECT_EQ(suite.mutexUnLock(m), kOfxStatFailed);  // not locked any more
    // Unlocks on the same thread that locked, since an unlock from another thread is refused.
    std::thread([&] {
        other_try = suite.mutexTryLock(m);
        suite.mutexUnLock(m);
    }).join();
    EXPECT_EQ(other_try, kOfxStatOK);
    EXPECT_EQ(suite.mutexDestroy(m), kOfxStatOK);
    EXPECT_EQ(suite.mutexLock(m), kOfxStatErrBadHandle);
}

}  // namespace
