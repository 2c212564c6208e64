// Profiler ranges: frame ranges kept by the render system, GPU ranges in one bounded process-wide list.
#include "kwel/system/profiler.h"

#include <mutex>

#include "kwel/system/clock.h"
#include "kwel/system/render_system.h"

namespace kwel::system {

namespace {
std::vector<profiler_task> g_tasks;
bool g_tasks_paused = false;
std::mutex g_tasks_mutex;

double frame_seconds() {
    return (static_cast<double>(clock::now_us()) - render_system::ptr->frame_start_us) / 1000000.0;
}
}  // namespace

scoped_profiler_task::scoped_profiler_task(const char* name, uint32_t color) {
    m_task.name = name ? name : "";
    m_task.color = color;
    m_task.start = frame_seconds();
}

scoped_profiler_task::~scoped_profiler_task() {
    m_task.end = frame_seconds();
    render_system::ptr->current_cpu_ranges().push_back(std::move(m_task));
}

scoped_profiler_gpu_task::scoped_profiler_gpu_task(const char* name, uint32_t color) {
    m_task.name = name ? name : "";
    m_task.color = color;
}

scoped_profiler_gpu_task::~scoped_profiler_gpu_task() {
    render_system::ptr->current_gpu_ranges().push_back(std::move(m_task));
}

void log_gpu_task(const char* name, double start_seconds, double end_seconds, uint32_t color) {
    std::lock_guard lock(g_tasks_mutex);
    if (g_tasks_paused) return;
    // Nothing empties the list: drop the oldest quarter when it is full so that it stays bounded.
    if (g_tasks.size() >= max_gpu_tasks) g_tasks.erase(g_tasks.begin(), g_tasks.begin() + max_gpu_tasks / 4);
    g_tasks.push_back({start_seconds * 1000.0, end_seconds * 1000.0, name ? name : "", color});
}

void pause_gpu_tasks(bool paused) {
    std::lock_guard lock(g_tasks_mutex);
    g_tasks_paused = paused;
}

std::vector<profiler_task> get_gpu_tasks() {
    std::lock_guard lock(g_tasks_mutex);
    return g_tasks;
}

}  // namespace kwel::system
