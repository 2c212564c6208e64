// The task manager's presence and run state, which GPU completion handlers test before running callbacks.
#pragma once

#include <atomic>

namespace kwel::system {

class task_manager {
public:
    static inline std::atomic<task_manager*> ptr{nullptr};

    void stop() { m_stopping = true; }
    bool is_stopping() const { return m_stopping; }
    bool has_context() const { return m_has_context; }

    // True while a task manager exists, is not stopping and has its context.
    static bool is_running() {
        const task_manager* manager = ptr.load();
        return manager && !manager->is_stopping() && manager->has_context();
    }

private:
    std::atomic<bool> m_stopping{false};
    bool m_has_context = true;
};

}  // namespace kwel::system
