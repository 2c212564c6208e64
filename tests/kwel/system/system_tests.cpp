// Tests of the runtime's start-up and release: the orders of both, the refused second start, a refused
// raise of priority, the deferred start once, release without it, and the service pointers afterwards.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "kwel/system/gfx_processor.h"
#include "kwel/system/memory_pool.h"
#include "kwel/system/render_system.h"
#include "kwel/system/system.h"
#include "kwel/system/task_scheduler.h"
#include "kwel/system/texture_pool.h"
#include "kwel/system/texture_transfers.h"
#include "runtime_test_support.h"

namespace {

using namespace kwel::system;

// Starts and stops the whole runtime on the test's own device and queue, and judges it by the
// captured log and the global service pointers. SetUp starts the log capture before init can run,
// so init finds a logger already running. Tests call init, sometimes init_deferred, and then
// release; steps() turns the trace lines of one phase back into a list of step names. TearDown
// releases again whatever the test did, so release must also accept a runtime that is already
// down. The capture goes last, after everything that may still log.
class Lifecycle : public testing::Test {
protected:
    void SetUp() override {
        m_log = std::make_unique<LogCapture>();
        desc.metal_device = m_device;
        desc.command_queue = m_queue;
        desc.main_thread = pthread_self();
    }
    void TearDown() override {
        release();
        m_queue->release();
        m_device->release();
        m_log.reset();
    }
    // The traced steps of one phase, in order.
    std::vector<std::string> steps(const std::string& phase) const {
        std::vector<std::string> out;
        // rfind with position 0 only tests the start of the line. For the phase "init", the line
        // "debug kwel::system::init: memory pool" yields "memory pool".
        const std::string prefix = "debug kwel::system::" + phase + ": ";
        for (const std::string& line : m_log->lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }

    std::unique_ptr<LogCapture> m_log;
    // The device must stay declared before the queue, since members are initialised in declaration
    // order and the queue is made from the device. The fixture owns a reference to both and gives
    // them back in TearDown, queue first.
    MTL::Device* m_device = MTL::CreateSystemDefaultDevice();
    MTL::CommandQueue* m_queue = m_device->newCommandQueue();
    system_desc desc;
};

// Release is nearly the reverse of init, with one exception that matters: the task scheduler and
// the task manager stop right after the GPU work, well before the render system, so no task runs
// while the services it might use are taken down. The deferred start runs first so that its GPU
// threads are part of the release too.
TEST_F(Lifecycle, InitAndReleaseRunInTheirOrder) {
    ASSERT_TRUE(init(desc));
    EXPECT_EQ(steps("init"),
              (std::vector<std::string>{"logger", "memory pool", "task manager", "task scheduler", "back end",
                                        "resource system", "texture pool", "buffer pool", "render system"}));
    EXPECT_NE(memory_pool::ptr, nullptr);
    EXPECT_NE(task_manager::ptr, nullptr);
    EXPECT_NE(task_scheduler::ptr, nullptr);
    EXPECT_NE(resource_system::ptr, nullptr);
    EXPECT_NE(texture_pool::ptr, nullptr);
    EXPECT_NE(render_system::ptr, nullptr);
    EXPECT_FALSE(texture::empty_2d.is_null());
    EXPECT_FALSE(texture::empty_3d.is_null());
    EXPECT_EQ(get_globals()->main_thread, pthread_self());
    init_deferred();
    release();
    EXPECT_EQ(steps("release"),
              (std::vector<std::string>{"GPU work", "task scheduler", "task manager", "delete queue",
                                        "render system", "GPU threads", "buffer pool", "texture pool",
                                        "resources", "back end", "memory pool", "logger"}));
    // A plain release also stops a logger that was running before init, unlike the modal release
    // tested below.
    EXPECT_EQ(m_log->count("info Shutting down the logger."), 1);
    // The list copies the pointers after release has returned, so it sees their final values. The
    // casts give the unrelated service types one common element type.
    for (const void* p :
         {static_cast<const void*>(memory_pool::ptr), static_cast<const void*>(task_manager::ptr),
          static_cast<const void*>(task_scheduler::ptr), static_cast<const void*>(resource_system::ptr),
          static_cast<const void*>(texture_pool::ptr), static_cast<const void*>(render_system::ptr),
          static_cast<const void*>(gfx_processor::ptr), static_cast<const void*>(texture_transfers::ptr),
          static_cast<const void*>(texture_uploader::ptr),
          static_cast<const void*>(texture_downloader::ptr)}) {
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_TRUE(texture::empty_2d.is_null());
    // Read while the fixture still holds its device and queue, so the runtime alone has to account
    // for every allocation.
    EXPECT_EQ(m_device->currentAllocatedSize(), 0u) << "no GPU memory left behind";
}

TEST_F(Lifecycle, SecondInitWithoutReleaseIsRefused) {
    ASSERT_TRUE(init(desc));
    // Keeping the old pointer shows that the refused init neither replaced nor rebuilt the
    // service; a non-null check would miss a rebuild.
    resource_system* first = resource_system::ptr;
    EXPECT_FALSE(init(desc));
    EXPECT_EQ(resource_system::ptr, first) << "the running services are untouched";
    EXPECT_EQ(m_log->count("error kwel::system::init: the runtime is already running; release it first"), 1);
    release();
    EXPECT_TRUE(init(desc)) << "after release the runtime starts again";
}

// An ordinary user may not raise the priority: init says so and starts anyway. The thread that starts the
// runtime here gives up its own right to raise priorities (capabilities are per thread), as root would not
// see the refusal otherwise.
TEST_F(Lifecycle, RefusedPriorityRaiseIsLoggedAndInitGoesOn) {
    // The reduced rights end with this thread, so later tests keep theirs. A failed ASSERT leaves
    // only the lambda, and TearDown then does the release.
    std::thread([this] {
        // A pid of 0 means the calling thread. Version 3 of the capability interface spreads the
        // bits over two 32-bit blocks, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        ASSERT_EQ(syscall(SYS_capget, &header, caps), 0);
        // CAP_SYS_NICE is 23, so 23 / 32 picks block 0 and 23 % 32 picks bit 23. The other bits go
        // back as capget read them.
        caps[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
        ASSERT_EQ(syscall(SYS_capset, &header, caps), 0);
        const int before = getpriority(PRIO_PROCESS, 0);
        // SetUp recorded the test's thread; here the thread that calls init is a different one, so
        // the record has to name it.
        desc.main_thread = pthread_self();
        desc.high_priority = true;
        ASSERT_TRUE(init(desc));
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
        EXPECT_EQ(m_log->count_containing("setpriority(-10) failed"), 1);
        EXPECT_NE(resource_system::ptr, nullptr) << "the start went on after the refusal";
        release();
    }).join();
}

// Covers both ways through the lifecycle: init_deferred called twice, where the second call must
// do nothing, and a release with no deferred start at all.
TEST_F(Lifecycle, DeferredStartRunsOnceAndReleaseNeedsNone) {
    ASSERT_TRUE(init(desc));
    EXPECT_FALSE(is_deferred_init_done());
    init_deferred();
    init_deferred();
    EXPECT_TRUE(is_deferred_init_done());
    EXPECT_EQ(m_log->count("info kwel::system::init_deferred complete"), 1);
    EXPECT_NE(texture_uploader::ptr, nullptr);
    EXPECT_NE(texture_downloader::ptr, nullptr);
    EXPECT_NE(gfx_processor::ptr, nullptr);
    // This fixture leaves enable_compute at its default.
    EXPECT_TRUE(get_globals()->compute_enabled == false) << "compute only when the record asks for it";
    release();
    ASSERT_TRUE(init(desc));
    EXPECT_FALSE(is_deferred_init_done()) << "the next init clears the flag";
    release();  // without the deferred start
    EXPECT_EQ(texture_uploader::ptr, nullptr);
}

// A modal run inside a host keeps the logger that init found running (the host's) and releases the rest.
TEST_F(Lifecycle, ModalReleaseKeepsALoggerThatRanBeforeInit) {
    // The logger counts as the host's because the log capture had it running before init.
    ASSERT_TRUE(init(desc));
    release(logger_release::stop_if_started_by_init);
    EXPECT_EQ(resource_system::ptr, nullptr);
    EXPECT_EQ(task_manager::ptr, nullptr);
    ASSERT_TRUE(kwel::core::is_logger_started());
    kwel::core::log()->info("host still logging");
    EXPECT_EQ(m_log->count("info host still logging"), 1);
    EXPECT_EQ(m_log->count("info Shutting down the logger."), 0);
}

TEST_F(Lifecycle, ModalReleaseStopsALoggerThatInitStarted) {
    kwel::core::shutdown_logger();  // no logger runs: init starts its own from the path
    const std::string path = testing::TempDir() + "/lifecycle_own.log";
    // The description holds only a pointer, so the string must be a named local that lives through
    // init.
    desc.log_path = path.c_str();
    ASSERT_TRUE(init(desc));
    ASSERT_TRUE(kwel::core::is_logger_started());
    release(logger_release::stop_if_started_by_init);
    EXPECT_FALSE(kwel::core::is_logger_started());
}

TEST_F(Lifecycle, SystemApiCarriesTheServices) {
    ASSERT_TRUE(init(desc));
    init_deferred();
    const system_api api = get_system_api();
    EXPECT_EQ(api.resource_system, resource_system::ptr);
    EXPECT_EQ(api.texture_transfers, texture_transfers::ptr);
    EXPECT_EQ(api.gfx_processor, gfx_processor::ptr);
    EXPECT_EQ(api.globals, get_globals_context());
    set_globals_context(api);
    EXPECT_EQ(get_globals(), api.globals);
    // This pointer is global and outlives the fixture, so it is cleared before another test can
    // read globals through it.
    g_current_globals = nullptr;
}

}  // namespace
