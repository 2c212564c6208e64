// The emulated application state behind the panels, guarded by one mutex.
#include "platform/dialog/app_state.h"

#include <mutex>

namespace kwel::platform::dialog {
namespace {

// Holds one policy, one active flag and two opaque window handles for the whole process, which the
// free functions below read and write. Each function holds the lock for its own call only, so
// key_window followed by main_window can straddle another thread's change. The handles are stored
// and compared, never dereferenced.
struct app_state {
    std::mutex mutex;
    long policy = policy_regular;
    bool active = false;
    void* key = nullptr;
    void* main = nullptr;
};

app_state& state() {
    static app_state s;
    return s;
}

}  // namespace

long get_activation_policy() {
    std::lock_guard lock(state().mutex);
    return state().policy;
}

bool set_activation_policy(long policy) {
    // Rejected before the lock is taken, so a bad value such as 3 leaves the stored policy as it
    // was.
    if (policy < policy_regular || policy > policy_prohibited) return false;
    std::lock_guard lock(state().mutex);
    state().policy = policy;
    return true;
}

bool is_app_active() {
    std::lock_guard lock(state().mutex);
    return state().active;
}

void activate_app() {
    std::lock_guard lock(state().mutex);
    state().active = true;
}

void deactivate_app() {
    std::lock_guard lock(state().mutex);
    state().active = false;
}

void* key_window() {
    std::lock_guard lock(state().mutex);
    return state().key;
}

void* main_window() {
    std::lock_guard lock(state().mutex);
    return state().main;
}

void make_key_and_main(void* window) {
    std::lock_guard lock(state().mutex);
    state().key = window;
    state().main = window;
}

void forget_window(void* window) {
    if (!window) return;
    std::lock_guard lock(state().mutex);
    // Key and main are tested separately, so a window holding just one role clears that one.
    if (state().key == window) state().key = nullptr;
    if (state().main == window) state().main = nullptr;
}

}  // namespace kwel::platform::dialog
