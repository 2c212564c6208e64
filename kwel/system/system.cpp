// Start-up and release of the runtime in their fixed orders, the deferred start and module sharing.
#include "kwel/system/system.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/clock.h"
#include "kwel/system/const_string.h"
#include "kwel/system/gfx_buffer_pool.h"
#include "kwel/system/gfx_processor.h"
#include "kwel/system/memory_pool.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/task_scheduler.h"
#include "kwel/system/texture_pool.h"
#include "kwel/system/texture_transfers.h"

namespace kwel::system {

namespace {

// Brings the runtime's services up one after another and takes them down again, with the
// process-wide ptr of each service as the shared state. init records its description, so that
// init_deferred can later start compute and the asynchronous resources without parameters. release
// undoes both, stopping whatever still produces work before it destroys what that work uses. A
// second module does not run init: it takes the record from get_system_api and attaches with
// set_globals_context.
system_desc g_deferred_init_desc;
bool g_deferred_init_done = false;
bool g_initialized = false;
// True only if the last init started the logger itself; release needs this to tell its own logger
// from one the host was already running.
bool g_init_started_logger = false;

// Each step is traced at debug level, so that the order can be followed in the log.
void step(const char* phase, const char* what) {
    kwel::core::log()->debug("{}: {}", phase, what);
}

// Makes a texture of one opaque white pixel: four bytes of 0xFF, whatever the channel order. Type
// 0 gives the two-dimensional and type 1 the three-dimensional placeholder. It goes through
// resource_system::ptr, so the registry must exist first.
texture new_placeholder(int32_t type) {
    static const uint32_t white = 0xFFFFFFFFu;
    texture_desc d;
    d.type = type;
    d.width = d.height = d.depth = 1;
    d.pixel_format = texture::BGRA8Unorm;
    d.data = &white;
    d.data_size = sizeof white;
    return resource_system::ptr->new_texture(d);
}

}  // namespace

bool init(const system_desc& desc) {
    constexpr const char* phase = "kwel::system::init";
    if (g_initialized) {
        kwel::core::log()->error("kwel::system::init: the runtime is already running; release it first");
        return false;
    }
    g_initialized = true;
    g_init_started_logger = desc.log_path && !kwel::core::is_logger_started();
    if (g_init_started_logger) kwel::core::start_logger(desc.log_path, desc.log_level);
    step(phase, "logger");
    get_globals()->main_thread = desc.main_thread;
    // A negative nice value usually needs privileges, so a refusal is only logged and start-up
    // goes on.
    if (desc.high_priority && setpriority(PRIO_PROCESS, 0, -10) != 0) {
        kwel::core::log()->warn(
            "kwel::system::init: setpriority(-10) failed ({}); running at normal priority",
            std::strerror(errno));
    }
    const_string_init(1048576);
    clock::setup();
    step(phase, "memory pool");
    memory_pool::ptr = new memory_pool();
    memory_pool::ptr->init();
    step(phase, "task manager");
    // The pool comes up before the scheduler because the scheduler's thread hands its due
    // callables to task_manager::ptr.
    task_manager::ptr = new task_manager();
    task_manager::ptr->start(task_manager::hardware_threads);
    step(phase, "task scheduler");
    task_scheduler::ptr = new task_scheduler();
    task_scheduler::ptr->start();
    g_deferred_init_desc = desc;
    // Cleared on each init, so that init_deferred works again after a release and a new init.
    g_deferred_init_done = false;
    step(phase, "back end");
    system_init_backend(desc);
    step(phase, "resource system");
    resource_system::ptr = new resource_system();
    texture::empty_2d = new_placeholder(0);
    texture::empty_3d = new_placeholder(1);
    step(phase, "texture pool");
    texture_pool::ptr = new texture_pool();
    step(phase, "buffer pool");
    gfx_buffer_pool::init();
    step(phase, "render system");
    render_system::ptr = new render_system();
    render_system::ptr->init();
    return true;
}

// Does nothing before init or on a repeated call. The done flag is set last, so
// is_deferred_init_done turns true only after both back-end calls have returned.
void init_deferred() {
    if (g_deferred_init_done || !g_initialized) return;
    if (g_deferred_init_desc.enable_compute) init_compute_backend(g_deferred_init_desc);
    init_async_resources(g_deferred_init_desc);
    g_deferred_init_done = true;
    kwel::core::log()->info("kwel::system::init_deferred complete");
}

bool is_deferred_init_done() {
    return g_deferred_init_done;
}

bool is_initialized() {
    return g_initialized;
}

void release(logger_release logger) {
    constexpr const char* phase = "kwel::system::release";
    if (!g_initialized) return;
    step(phase, "GPU work");
    finish_gpu_work_backend();
    step(phase, "task scheduler");
    // The scheduler goes before the task manager: its thread calls enqueue on task_manager::ptr
    // and must be joined before that object is deleted.
    if (task_scheduler* scheduler = task_scheduler::ptr) {
        scheduler->stop();
        delete scheduler;
        task_scheduler::ptr = nullptr;
    }
    step(phase, "task manager");
    if (task_manager* tasks = task_manager::ptr) {
        tasks->stop();
        delete tasks;
        task_manager::ptr = nullptr;
    }
    step(phase, "delete queue");
    resource_system* registry = resource_system::ptr;
    registry->clear_delete_queue();
    step(phase, "render system");
    render_system::ptr->release();
    delete render_system::ptr;
    render_system::ptr = nullptr;
    step(phase, "GPU threads");
    release_async_resources();
    step(phase, "buffer pool");
    gfx_buffer_pool::release();
    step(phase, "texture pool");
    // The pool frees its textures through the registry, so it has to be emptied while
    // resource_system::ptr is still valid.
    texture_pool::ptr->release();
    delete texture_pool::ptr;
    texture_pool::ptr = nullptr;
    step(phase, "resources");
    registry->release(texture::empty_2d);
    registry->release(texture::empty_3d);
    texture::empty_2d = {};
    texture::empty_3d = {};
    registry->release_all_lut();
    registry->release_all_textures();
    registry->release_all_shaders();
    registry->release_all_compute_buffers();
    registry->release_all_compute();
    delete registry;
    resource_system::ptr = nullptr;
    step(phase, "back end");
    system_release_backend();
    // The globals record outlives the runtime, so the flag must not carry over into a later init.
    get_globals()->compute_enabled = false;
    step(phase, "memory pool");
    memory_pool::ptr->release();
    delete memory_pool::ptr;
    memory_pool::ptr = nullptr;
    const_string_release();
    g_initialized = false;
    step(phase, "logger");
    // With stop the logger is shut down even if the host started it; with stop_if_started_by_init
    // it survives when init found it running. This comes last because every step above logs.
    if (logger == logger_release::stop || g_init_started_logger) kwel::core::shutdown_logger();
    g_init_started_logger = false;
}

// The result is a snapshot of the pointers at the time of the call and owns none of the services;
// only the logger is held by shared ownership. A service that does not exist yet is recorded as
// null.
system_api get_system_api() {
    system_api api;
    api.resource_system = resource_system::ptr;
    api.render_system = render_system::ptr;
    api.task_manager = task_manager::ptr;
    api.task_scheduler = task_scheduler::ptr;
    api.memory_pool = memory_pool::ptr;
    api.texture_pool = texture_pool::ptr;
    api.texture_transfers = texture_transfers::ptr;
    api.gfx_processor = gfx_processor::ptr;
    api.logger = kwel::core::log();
    api.globals = &g_main_globals;
    return api;
}

// Copies the pointers without taking ownership and leaves g_initialized alone, so release in a
// module that only attached returns at once. The module that ran init must keep the runtime alive
// while the record is in use.
void set_globals_context(const system_api& api) {
    clock::setup();
    task_manager::ptr = api.task_manager;
    resource_system::ptr = api.resource_system;
    render_system::ptr = api.render_system;
    memory_pool::ptr = api.memory_pool;
    task_scheduler::ptr = api.task_scheduler;
    texture_pool::ptr = api.texture_pool;
    texture_transfers::ptr = api.texture_transfers;
    set_gfx_processor_ptr(api.gfx_processor);
    g_current_globals = api.globals;
}

}  // namespace kwel::system
