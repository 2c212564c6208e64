// Runtime start-up and release for the shell, from the runtime core's parts.
#include "kwel/app/runtime_link.h"

#include <memory>

#include "kwel/core/logger.h"
#include "kwel/system/clock.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"

namespace kwel::app_runtime {

namespace {
// Owns the four systems of the running runtime, while the systems' static ptr members give the
// rest of the program plain access to them. start builds a local object, publishes the pointers
// and stores it in g_runtime last; release takes it out first and undoes the work, beginning with
// the workers. Both test g_runtime without a lock, so they must not run at the same time.
struct runtime {
    std::unique_ptr<system::task_manager> tasks = std::make_unique<system::task_manager>();
    std::unique_ptr<system::resource_system> resources = std::make_unique<system::resource_system>();
    std::unique_ptr<system::render_system> render = std::make_unique<system::render_system>();
    std::unique_ptr<system::texture_pool> pool = std::make_unique<system::texture_pool>();
    bool started_logger = false;
};
std::unique_ptr<runtime> g_runtime;
}  // namespace

bool start(const system::system_desc& desc) {
    if (g_runtime) return true;
    auto rt = std::make_unique<runtime>();
    if (desc.log_path && *desc.log_path && !core::is_logger_started()) {
        core::start_logger(desc.log_path, desc.log_level);
        // Remembered so that release leaves a logger alone that was already running before start.
        rt->started_logger = true;
    }
    system::clock::setup();
    system::system_init_backend(desc);
    system::g_main_globals.main_thread = desc.main_thread;
    rt->tasks->start(system::task_manager::hardware_threads);
    system::task_manager::ptr = rt->tasks.get();
    system::resource_system::ptr = rt->resources.get();
    system::texture_pool::ptr = rt->pool.get();
    system::render_system::ptr = rt->render.get();
    rt->render->init();
    g_runtime = std::move(rt);
    return true;
}

void release() {
    if (!g_runtime) return;
    // Emptying g_runtime first makes running() false during the teardown and a second call return
    // at once.
    auto rt = std::move(g_runtime);
    // The workers stop before the systems their tasks may use are released.
    rt->tasks->stop();
    system::task_manager::ptr = nullptr;
    system::release_deferred();  // the transfer threads, when a frame source started them
    rt->render->release();
    system::render_system::ptr = nullptr;
    rt->pool->release();
    rt->resources->clear_delete_queue();
    rt->resources->release_all_textures();
    system::texture_pool::ptr = nullptr;
    system::resource_system::ptr = nullptr;
    system::system_release_backend();
    system::g_main_globals.main_thread = pthread_t{};
    // Copied out because reset frees the flag. The logger is shut down last, so it outlives the
    // systems' destructors.
    const bool stop_logger = rt->started_logger;
    rt.reset();
    if (stop_logger) core::shutdown_logger();
}

bool running() {
    return g_runtime != nullptr;
}

}  // namespace kwel::app_runtime
