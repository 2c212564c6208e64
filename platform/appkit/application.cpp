// The shared application: window system, run and modal loops, window list and key window.
#include "platform/appkit/application.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "kwel/core/logger.h"
#include "platform/dispatch/main_queue.h"

namespace appkit {

// Runs the main thread's loop for both normal and modal use: each spins runOnce until its own stop
// flag is set, and whoever sets a flag also wakes the window system so that the wait ends early.
// Windows are held by shared pointer, and lists are copied before callbacks run, because a
// callback may change them. The one instance is built on the first call.
Application& Application::sharedApplication() {
    static Application application;
    return application;
}

window_system* Application::windowSystem() {
    // A failed load is remembered, so later calls return null without trying again until
    // setWindowSystem resets the state.
    if (!m_system && !m_system_failed) {
        m_system = load_window_module(&m_system_error);
        m_system_failed = !m_system;
        if (m_system) {
            window_system* system = m_system.get();
            kwel::platform::dispatch::set_wakeup([system] { system->wake(); });
        }
    }
    return m_system.get();
}

void Application::setWindowSystem(std::unique_ptr<window_system> system) {
    // The old wakeup holds a raw pointer to the system that the next line destroys, so it is
    // removed first.
    kwel::platform::dispatch::set_wakeup(nullptr);
    m_system = std::move(system);
    m_system_failed = false;
    m_system_error.clear();
    if (window_system* s = m_system.get()) kwel::platform::dispatch::set_wakeup([s] { s->wake(); });
}

bool Application::setActivationPolicy(int policy) {
    kwel::core::log()->debug("appkit: activation policy {} requested; there is none here", policy);
    return true;
}

void Application::run() {
    m_running = true;
    m_stop = false;
    if (m_delegate) m_delegate->applicationWillFinishLaunching();
    m_active = true;
    if (m_delegate) m_delegate->applicationDidBecomeActive();
    loop_until(m_stop);
    m_running = false;
    m_active = false;
    if (m_delegate) m_delegate->applicationWillTerminate();
    if (m_terminate_exits) std::exit(0);
}

void Application::terminate() {
    m_stop = true;
    // A modal loop runs nested inside run's loop, which cannot see m_stop until the modal one has
    // ended.
    m_modal_stop = true;
    if (m_system) m_system->wake();
}

long Application::runModalForWindow(Window& window) {
    ++m_modal_depth;
    m_modal_stop = false;
    const bool was_active = m_active;
    m_active = true;
    window.makeKeyAndOrderFront();
    loop_until(m_modal_stop);
    // Reset so that an enclosing modal loop does not end along with this one.
    m_modal_stop = false;
    m_active = was_active;
    --m_modal_depth;
    return 0;
}

void Application::stopModal() {
    m_modal_stop = true;
    if (m_system) m_system->wake();
}

void Application::loop_until(const bool& stop) {
    while (!stop) runOnce();
}

void Application::runOnce(double max_wait) {
    auto now = std::chrono::steady_clock::now();
    double wait = max_wait;
    for (const auto& w : m_windows) {
        if (!w->wantsFrames()) continue;
        // A frame due in 0.01 s cuts the default wait of 0.1 to 0.01; an overdue one gives a
        // negative value, which is raised to zero before waiting.
        const double until = m_paced ? std::chrono::duration<double>(w->nextFrameDue() - now).count() : 0.0;
        wait = std::min(wait, until);
    }
    if (!m_sources.empty()) wait = std::min(wait, 0.05);  // signals cannot wake the window system
    if (m_system) m_system->wait_events(std::max(wait, 0.0));
    poll_read_sources();
    kwel::platform::dispatch::drain_main();
    auto snapshot = m_windows;
    now = std::chrono::steady_clock::now();
    for (const auto& w : snapshot) w->drawIfDue(now, m_paced);
}

void Application::addReadSource(int fd, std::function<void()> callback) {
    removeReadSource(fd);
    m_sources.push_back({fd, std::move(callback)});
}

void Application::removeReadSource(int fd) {
    std::erase_if(m_sources, [fd](const read_source& s) { return s.fd == fd; });
}

void Application::poll_read_sources() {
    auto sources = m_sources;
    for (const auto& s : sources) {
        pollfd p{s.fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) s.callback();
    }
}

void Application::windowOpened(const std::shared_ptr<Window>& window) {
    m_windows.push_back(window);
}

void Application::windowClosed(Window& window) {
    if (m_key_window == &window) m_key_window = nullptr;
    // Holds the window until this method returns, as the list may own the last reference.
    std::shared_ptr<Window> keep;
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (it->get() == &window) {
            keep = *it;
            m_windows.erase(it);
            break;
        }
    }
    if (m_windows.empty() && m_running && !isModal() && m_delegate &&
        m_delegate->applicationShouldTerminateAfterLastWindowClosed())
        terminate();
}

void Application::windowBecameKey(Window* window) {
    if (window == m_key_window) return;
    Window* previous = m_key_window;
    // Updated before the delegates are told, so keyWindow() already gives the new window inside
    // their callbacks.
    m_key_window = window;
    if (previous && previous->delegate()) previous->delegate()->windowDidResignKey(*previous);
    if (window && window->delegate()) window->delegate()->windowDidBecomeKey(*window);
}

}  // namespace appkit
