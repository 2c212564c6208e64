// The render system's per-frame state: frame number, command buffers, profiler ranges, completion callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kwel/system/builtin_programs.h"
#include "kwel/system/handles.h"
#include "kwel/system/profiler.h"
#include "kwel/system/range.h"
#include "kwel/system/render_pass.h"

namespace MTL {
class CommandBuffer;
}

namespace kwel::system {

class geometry_builder;

// Pan and zoom of one window since its previous frame, in points of its view (y from the top edge).
struct native_pan_zoom_gesture {
    float pan_dx = 0, pan_dy = 0;
    float position_x = 0, position_y = 0;
    float zoom_delta = 0;
    bool has_pan = false;
    bool has_zoom = false;
};

class render_system {
public:
    static render_system* ptr;

    // Display frame number; delayed releases and texture-pool ages count in it. Advanced by the main
    // thread, read by any thread that queues a release.
    std::atomic<uint64_t> frame{0};
    // The frame's main and second command buffers (null outside a frame).
    MTL::CommandBuffer* command_buffer = nullptr;
    MTL::CommandBuffer* async_command_buffer = nullptr;

    // Profiler ranges of this frame and the previous one, by the lowest bit of frame.
    double frame_start_us = 0.0;
    std::vector<profiler_task> cpu_ranges[2];
    std::vector<profiler_task> gpu_ranges[2];

    // Callables waiting for their command buffer to complete (null is a key like any other).
    std::unordered_map<MTL::CommandBuffer*, std::vector<std::function<void()>>> frame_callbacks;
    std::mutex frame_callbacks_mutex;
    // Callables for work in the frame's second command buffer.
    std::vector<std::function<void()>> async_frame_callbacks;

    // The main-window frame whose drawable the shell copies, and who receives the copy (texture, frame).
    uint64_t screenshot_frame = 0;
    std::function<void(texture, uint64_t)> screenshot_callback;

    // The frame's zeroed scratch block, valid during the shell's frame callback.
    uint8_t* frame_arena = nullptr;
    uint32_t frame_arena_capacity = 0;
    uint32_t frame_arena_used = 0;
    uint32_t frame_arena_last_used = 0;

    // Precise-scroll and pinch input of each window since its previous frame (main thread only).
    std::unordered_map<const void*, native_pan_zoom_gesture> native_pan_zoom;

    std::vector<profiler_task>& current_cpu_ranges() { return cpu_ranges[frame & 1]; }
    std::vector<profiler_task>& current_gpu_ranges() { return gpu_ranges[frame & 1]; }
    void reset_current_frame_profilers();

    // Queues the callable for the main thread once the frame's main command buffer has completed;
    // dropped unless the task manager is running.
    void on_frame_complete(std::function<void()> callback);
    // For a command buffer's completion handler: hands its callables to the main-thread queue.
    void process_frame_complete_callbacks_for_buffer(MTL::CommandBuffer* command_buffer);
    // Hands the second command buffer's callables to the main-thread queue.
    void process_async_frame_complete_callbacks();
    // Runs the callables registered under the null command buffer on the calling thread.
    void process_frame_complete_callbacks();
    // Drops every pending callable without running it (release of the render system).
    void drop_frame_complete_callbacks();

    // --- built-in programs and passes ---
    shader shaders[builtin::program_count];
    shader geometry_shader;  // the same as shaders[builtin::geometry]
    texture white_texture;   // "white frame"
    texture empty_3d_lut;    // "empty 3D Lut"

    // Creates the built-in programs and textures and readies the back end's pass machinery.
    void init();
    // Gives them back, releases the back end's render state and drops pending completion callables.
    void release();
    void render_pass(const render_pass_desc& desc);
    void render_pass_geometry(const render_pass_geom_desc& desc, const geometry_builder& builder);
    void convert_pass(const convert_pass_desc& desc);
    void downsample_pass(const downsample_pass_desc& desc);
    void gaussian_blur_pass(const gaussian_blur_pass_desc& desc);
    void render_lut_pass(const render_lut_pass_desc& desc);
    // Three frames later, on the main thread: the texture's pixels copied into the range, then done(range).
    void download_texture_data(texture handle, range destination, std::function<void(range)> done);
    void generate_mipmap(texture handle);
};

}  // namespace kwel::system
