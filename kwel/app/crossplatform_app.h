// The shell's side of the frame-completion callbacks and the screenshot hook of the render system.
#pragma once

namespace MTL {
class CommandBuffer;
}
namespace CA {
class MetalDrawable;
}

namespace kwel {

class crossplatform_app {
public:
    // Metal completion thread of a main-window frame's buffer: its callbacks go to the main-thread queue.
    static void execute_complete_frame_callbacks(MTL::CommandBuffer* buffer);
    // Metal completion thread of an async buffer: the async callbacks run on the main thread.
    static void execute_async_complete_frame_callbacks();
    // Main thread, inside the frame before commit: copies the drawable into the next screenshot slot.
    static void take_screenshot(MTL::CommandBuffer* buffer, CA::MetalDrawable* drawable);
    // Main thread, right after take_screenshot: the render system's callback gets the slot just written.
    static void notify_screenshot();

    // The frame loop's part. A callback filed under no buffer (before the first frame) or under a buffer
    // that had already completed runs at the next drain instead of never: the loop keeps each frame's
    // buffer until it has completed and sweeps what was filed late.
    static void track_frame_buffer(MTL::CommandBuffer* buffer);
    static void run_late_frame_callbacks();
    // Close sequence: releases the screenshot textures and the kept buffers.
    static void release_frame_resources();
};

}  // namespace kwel
