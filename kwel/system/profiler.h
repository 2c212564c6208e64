// Profiler ranges: scoped CPU and GPU ranges of the current display frame and the process-wide GPU list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwel::system {

struct profiler_task {
    double start = 0.0;
    double end = 0.0;
    std::string name;
    uint32_t color = 0xFFFFFFFF;
};

// A CPU range of the current frame, in seconds from the frame's start; main thread only, and only
// while the render system exists.
class scoped_profiler_task {
public:
    scoped_profiler_task(const char* name, uint32_t color);
    ~scoped_profiler_task();
    scoped_profiler_task(const scoped_profiler_task&) = delete;
    scoped_profiler_task& operator=(const scoped_profiler_task&) = delete;

private:
    profiler_task m_task;
};

// A GPU range of the current frame with start and end left at 0.
class scoped_profiler_gpu_task {
public:
    scoped_profiler_gpu_task(const char* name, uint32_t color);
    ~scoped_profiler_gpu_task();
    scoped_profiler_gpu_task(const scoped_profiler_gpu_task&) = delete;
    scoped_profiler_gpu_task& operator=(const scoped_profiler_gpu_task&) = delete;

private:
    profiler_task m_task;
};

// The process-wide GPU range list keeps at most this many ranges, dropping the oldest.
constexpr std::size_t max_gpu_tasks = 4096;

// Appends {start x 1000, end x 1000, name, colour} (milliseconds) unless paused; any thread.
void log_gpu_task(const char* name, double start_seconds, double end_seconds, uint32_t color);
void pause_gpu_tasks(bool paused);
std::vector<profiler_task> get_gpu_tasks();

}  // namespace kwel::system
