// The render system's per-frame state that the Metal back end reads and fills: the frame's command buffers
// and the frame-completion callback lists.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace MTL {
class CommandBuffer;
}

namespace kwel::system {

class render_system {
public:
    static inline render_system* ptr = nullptr;

    std::uint64_t frame_index = 0;
    MTL::CommandBuffer* command_buffer = nullptr;
    MTL::CommandBuffer* async_command_buffer = nullptr;
    std::unordered_map<void*, std::vector<std::function<void()>>> frame_callbacks;
    std::mutex frame_callbacks_mutex;
    std::vector<std::function<void()>> async_frame_callbacks;  // main thread only

    // Files the callback under the current command buffer, while the task manager runs.
    void on_frame_complete(std::function<void()> callback);
};

}  // namespace kwel::system
