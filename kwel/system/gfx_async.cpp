// The GPU task interface: pushes to the GPU task thread, task groups and the stock copy tasks.
#include "kwel/system/gfx_async.h"

#include <memory>

#include "kwel/core/logger.h"
#include "kwel/system/gfx_async_backend.h"
#include "kwel/system/gfx_processor.h"
#include "kwel/system/resource_system.h"

namespace kwel::system::gfx_async {

namespace {

// Builds tasks and hands them to the GPU task thread through one look-up, which logs and gives
// null when there is no processor, so that the pushes return false. The stock upload, download and
// copy tasks carry a copy of their description and resolve its handles only when the work runs.
// The queries read the processor directly and give 0 without one, logging nothing.
gfx_processor* processor(const char* op) {
    if (!gfx_processor::ptr) core::log()->error("{}: the GPU task thread is not running", op);
    return gfx_processor::ptr;
}

texture_data* resolve(texture handle) {
    return resource_system::ptr ? resource_system::ptr->get_texture_data(handle) : nullptr;
}

gfx_buffer_data* resolve(gfx_buffer handle) {
    return resource_system::ptr ? resource_system::ptr->get_gfx_buffer_data(handle) : nullptr;
}

// A task that encodes the copy from its own copy of the description and completes with its completion.
template <class Desc, class Encode>
task stock_task(const Desc& desc, Encode encode) {
    task t;
    t.work = [d = desc, encode](const context& c) { encode(d, c); };
    t.completion = desc.completion;
    return t;
}

}  // namespace

bool push(const task& t) {
    gfx_processor* p = processor("gfx_async::push");
    return p && p->push(t);
}

bool push_task_array(const task* tasks, size_t count) {
    gfx_processor* p = processor("gfx_async::push_task_array");
    return p && p->push_bulk(tasks, count);
}

bool push_task_group(const task* tasks, size_t count) {
    // Both closures share one copy of the members, so the caller's array may go once this returns.
    auto members = std::make_shared<const std::vector<task>>(tasks, tasks + count);
    task group;
    group.work = [members](const context& c) {
        // Members run back to back in the group's own context, so they encode into one command
        // buffer and do not see their own user_data.
        for (const task& m : *members) {
            if (m.work) m.work(c);
        }
    };
    group.completion = [members](const context& c) {
        for (const task& m : *members) {
            if (m.completion) m.completion(c);
        }
    };
    return push(group);
}

task new_upload_task(const upload_task& desc) {
    return stock_task(desc, [](const upload_task& d, const context& c) {
        gfx_async_upload_task_backend(d, c, resolve(d.staging), resolve(d.destination));
    });
}

task new_download_task(const download_task& desc) {
    return stock_task(desc, [](const download_task& d, const context& c) {
        // The back end takes the buffer before the texture, so the destination is passed first
        // here.
        gfx_async_download_task_backend(d, c, resolve(d.destination), resolve(d.source));
    });
}

task new_copy_task(const copy_task& desc) {
    return stock_task(desc, [](const copy_task& d, const context& c) {
        gfx_async_copy_task_backend(d, c, resolve(d.source), resolve(d.destination));
    });
}

bool upload(const upload_task& desc) {
    // Only the data pointer is copied, not the bytes, so they must stay valid until the work has
    // run.
    return push(new_upload_task(desc));
}
bool download(const download_task& desc) {
    return push(new_download_task(desc));
}
bool copy(const copy_task& desc) {
    return push(new_copy_task(desc));
}

bool idle() {
    // Only queued tasks count: this can be true while a batch already taken from the queue is
    // still on the GPU.
    return size_approx() == 0;
}

size_t size_approx() {
    return gfx_processor::ptr ? gfx_processor::ptr->size_approx() : 0;
}

int32_t concurrent_tasks() {
    return gfx_processor::ptr ? gfx_processor::ptr->batch_size() : 0;
}

}  // namespace kwel::system::gfx_async
