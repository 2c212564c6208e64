// A runtime started without a window, for tools, tests and benchmarks: the default device, one command
// queue and every service of kwel::system::init, released again when the object goes.
#pragma once

#include <chrono>
#include <functional>

#include "kwel/system/globals.h"  // also declares MTL::Device and MTL::CommandQueue

namespace kwel::system {

class headless_runtime {
public:
    // Starts the runtime with the settings of desc (logger, compute, thread hooks); the device, the queue
    // and the main thread (the calling one) are the runtime's own. With deferred set, the GPU task and
    // texture transfer threads start too.
    explicit headless_runtime(system_desc desc = {}, bool deferred = true);
    ~headless_runtime();
    headless_runtime(const headless_runtime&) = delete;
    headless_runtime& operator=(const headless_runtime&) = delete;

    // False when there is no device or the runtime was already running (logged); nothing else works then.
    bool ok() const { return m_started; }
    MTL::Device* device() const { return m_device; }
    MTL::CommandQueue* queue() const { return m_queue; }

    // What the shell does after each display frame: the main-thread queue, the frame number, the delayed
    // releases that are due, and the trimming of pooled textures unused for 250 frames.
    void end_frame();
    // Ends frames until done() holds; false when the time runs out first.
    bool frame_until(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Encodes one frame into a fresh command buffer of the render system, commits it and waits for it.
    void encode_frame(const std::function<void()>& encode);

private:
    MTL::Device* m_device = nullptr;
    MTL::CommandQueue* m_queue = nullptr;
    bool m_started = false;
};

}  // namespace kwel::system
