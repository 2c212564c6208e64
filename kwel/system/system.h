// Start-up and release of the runtime: every process-wide service in a fixed order, the deferred start of
// the GPU threads, and the record through which another module shares one running runtime.
#pragma once

#include <memory>

#include "kwel/system/globals.h"

namespace spdlog {
class logger;
}

namespace kwel::system {

class resource_system;
class render_system;
class task_manager;
class task_scheduler;
class memory_pool;
class texture_pool;
class texture_transfers;
class gfx_processor;

struct system_api {
    ::kwel::system::resource_system* resource_system = nullptr;
    ::kwel::system::render_system* render_system = nullptr;
    ::kwel::system::task_manager* task_manager = nullptr;
    ::kwel::system::task_scheduler* task_scheduler = nullptr;
    ::kwel::system::memory_pool* memory_pool = nullptr;
    ::kwel::system::texture_pool* texture_pool = nullptr;
    ::kwel::system::texture_transfers* texture_transfers = nullptr;
    ::kwel::system::gfx_processor* gfx_processor = nullptr;
    std::shared_ptr<spdlog::logger> logger;
    system_globals_context* globals = nullptr;
};

// Creates every service. A second call before release changes nothing, logs and returns false.
bool init(const system_desc& desc);
// Starts compute (when asked for) and the GPU task, download and upload threads; once per init.
void init_deferred();
bool is_deferred_init_done();
// What release does with the process logger, its last step. A standalone program stops it with the
// runtime; a modal run inside a host that logs on its own keeps a logger that init found running.
enum class logger_release { stop, stop_if_started_by_init };

// Whether init ran and release has not run since.
bool is_initialized();
// Destroys every service, the logger last as chosen; nothing is done before an init.
void release(logger_release logger = logger_release::stop);

system_api get_system_api();
// Attaches this module to the runtime the record describes (its logger is not taken over).
void set_globals_context(const system_api& api);

}  // namespace kwel::system
