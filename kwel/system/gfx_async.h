// GPU tasks: work encoded into a command buffer of the GPU task thread, completions after the GPU finished
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "kwel/system/handles.h"

namespace MTL {
class CommandBuffer;
}

namespace kwel::system::gfx_async {

struct context {
    MTL::CommandBuffer* command_buffer = nullptr;  // null for a task that never ran
    bool executed = false;
    uint64_t user_data = 0;    // the task's first user word
    double gpu_seconds = 0.0;  // GPU time of the command buffer, in completions only
};

using callable = std::function<void(const context&)>;

struct task {
    callable work;                   // encodes into the batch's command buffer; may be empty
    callable completion;             // runs after the GPU finished that command buffer; may be empty
    uint64_t user_data[2] = {0, 0};  // the first is copied into every context; the second is carried only
};

struct upload_task {
    texture destination;
    gfx_buffer staging;
    const void* data = nullptr;  // copied into the staging buffer first when both it and size are set
    uint64_t size = 0;
    callable completion;
};

struct download_task {
    uint32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;  // 0: the texture's own
    texture source;
    gfx_buffer destination;
    callable completion;
};

struct copy_task {
    texture source;
    texture destination;
    callable completion;
};

task new_upload_task(const upload_task& desc);
task new_download_task(const download_task& desc);
task new_copy_task(const copy_task& desc);
bool upload(const upload_task& desc);
bool download(const download_task& desc);
bool copy(const copy_task& desc);

// Each returns false (and logs) when the task was not queued; the GPU task thread must be running.
bool push(const task& t);
// The tasks as separate tasks, in one bulk enqueue.
bool push_task_array(const task* tasks, size_t count);
// One task running the members' works, then their completions, in member order.
bool push_task_group(const task* tasks, size_t count);

bool idle();
size_t size_approx();
// The number of tasks in the batch committed last.
int32_t concurrent_tasks();

struct task_chain_serial {};
struct task_chain_group {};

// An ordered list of tasks pushed as separate tasks (serial) or as one group.
template <class Policy>
struct task_chain {
    std::vector<task> tasks;

    bool execute() {
        bool ok;
        if constexpr (std::is_same_v<Policy, task_chain_group>) {
            ok = push_task_group(tasks.data(), tasks.size());
        } else {
            ok = push_task_array(tasks.data(), tasks.size());
        }
        tasks.clear();
        return ok;
    }
};

}  // namespace kwel::system::gfx_async
