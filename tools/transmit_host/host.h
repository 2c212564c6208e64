// A test editor for transmit plug-ins: loads one, offers every suite it uses, records what it does with them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/transmit/transmit_suites.h"

namespace transmit_host {

inline constexpr int64_t k_ticks_per_second = 254016000000;

// How an operation is made to fail: a failing result code, a success with a null pointer, or a zero value.
enum class fault_kind { code, null, zero };

// Operation names that can be made to fail, and the kinds each accepts.
const std::map<std::string, std::set<fault_kind>>& fault_operations();
std::optional<fault_kind> parse_fault_kind(const std::string& text);

// One frame the host owns until the plug-in disposes it. Its buffer holds exactly rows × row_bytes bytes.
struct host_frame {
    uint64_t id = 0;
    prRect bounds{};
    int32_t row_bytes = 0;
    PrPixelFormat format = PrPixelFormat_BGRA_4444_8u;
    std::unique_ptr<uint8_t[]> pixels;
    int disposes = 0;
};

// Counts and checks of one session.
struct host_counts {
    uint64_t pushes = 0;
    uint64_t disposes = 0;
    uint64_t bad_disposes = 0;  // unknown or already disposed frames
    uint64_t clock_callbacks = 0;
    uint64_t callbacks_after_dispose = 0;
    int64_t elapsed_ticks = 0;  // sum over the clock callbacks
    uint64_t audio_pulls = 0;
    uint64_t work_registered = 0;
    uint64_t work_queued = 0;
    uint64_t work_unregistered = 0;
    int work_running = 0;  // threaded work callbacks inside the plug-in now
    int max_work_running = 0;
};

class host {
public:
    host();   // becomes the current host until it is destroyed
    ~host();  // joins the threaded work; unloads the plug-in
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    // dlopens the plug-in (its shared object or its bundle folder) and resolves its entry; false with
    // `error` set, one sentence naming the file, when that fails.
    bool load(const std::string& path, std::string& error);
    // Uses an entry linked into this program instead of a loaded plug-in.
    void use_entry(xTransmitEntryFunc entry) { entry_ = entry; }
    xTransmitEntryFunc entry() const { return entry_; }
    // Calls the entry with the load flag; the table is then ready.
    tmResult call_entry(int32_t load_flag = 1);
    tmCallbackTable& table() { return table_; }

    // Records the host hands to the plug-in.
    tmStdParms& std_parms() { return std_parms_; }
    tmPluginInfo& plugin_info() { return plugin_info_; }
    tmInstance& instance() { return instance_; }

    // The sequence the instance shows: its frame rectangle, its frame duration and its audio.
    void set_sequence(int32_t width, int32_t height, int64_t frame_duration);
    void set_audio(int32_t channels, float sample_rate);

    void set_fault(const std::string& operation, fault_kind kind);
    void clear_faults();
    std::optional<fault_kind> fault(std::string_view operation) const;  // allocates nothing

    // A frame whose pixel (x, y) has bytes B = (x + n), G = y, R = (x + y), A = 255 (mod 256), rows of
    // `row_bytes` (at least width × 4; padding bytes 0xEE).
    host_frame& make_frame(int32_t width, int32_t height, int32_t row_bytes, uint64_t n,
                           PrPixelFormat format = PrPixelFormat_BGRA_4444_8u);
    // Pushes the given frames (all records, the first one sent) at time `ticks`; frees them afterwards and
    // counts the ones the plug-in left undisposed.
    tmResult push(const std::vector<host_frame*>& frames, int64_t ticks);
    // Frees frames after a push made directly through the table, counting the ones left undisposed.
    void release_frames(const std::vector<host_frame*>& frames);
    uint64_t undisposed_frames() const { return undisposed_; }

    // Starts the clock with this host's callback (context = this host, or `context`).
    tmResult start_clock(int32_t play_mode, void* context = nullptr);

    // Waits until the clock's elapsed ticks reach `ticks` or the deadline passes.
    bool wait_for_clock_ticks(int64_t ticks, std::chrono::steady_clock::time_point deadline);
    // Waits until no threaded work runs (false on timeout).
    bool wait_for_work_idle(std::chrono::milliseconds timeout);
    // Marks the instance as disposed for the after-dispose count.
    void note_instance_disposed();

    host_counts counts() const;
    std::vector<std::chrono::steady_clock::time_point> clock_callback_times() const;
    std::vector<void*> clock_contexts() const;
    // Suite acquisitions and releases in order: "acquire <name> <version>", "release <name> <version>".
    std::vector<std::string> suite_log() const;
    // Suites acquired and not released.
    int unreleased_suites() const;

    // Entry points of the host's suites (C function pointers reach the host through the current one).
    static host& current();
    tmResult acquire_suite(const char* name, int32_t version, const void** suite);
    tmResult release_suite(const char* name, int32_t version);
    tmResult dispose_frame(PPixHand frame);
    host_frame* find_frame(PPixHand frame);
    tmResult next_audio_buffer(int32_t play_id, float** out, uint32_t frames);
    tmResult register_work(tmThreadedWorkCallback callback, void* context,
                           tmThreadedWorkRegistration* registration);
    tmResult queue_work(tmThreadedWorkRegistration registration, int32_t instance_id);
    tmResult unregister_work(tmThreadedWorkRegistration registration);
    void clock_callback(void* context, int64_t elapsed_ticks);

    int32_t sequence_width() const { return sequence_width_; }
    int32_t sequence_height() const { return sequence_height_; }
    int64_t frame_duration() const { return frame_duration_; }

private:
    struct work {
        tmThreadedWorkCallback callback = nullptr;
        void* context = nullptr;
        bool registered = true;
    };

    host* previous_ = nullptr;  // the current host before this one
    void* library_ = nullptr;
    xTransmitEntryFunc entry_ = nullptr;
    tmCallbackTable table_{};
    tmStdParms std_parms_{};
    tmHostSuites host_suites_{};
    tmUtilityFunctions utility_{};
    tmPluginInfo plugin_info_{};
    tmInstance instance_{};
    int32_t sequence_width_ = 1920;
    int32_t sequence_height_ = 1080;
    int64_t frame_duration_ = k_ticks_per_second / 25;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, fault_kind, std::less<>> faults_;
    std::map<PPixHand, std::unique_ptr<host_frame>> frames_;
    uint64_t next_frame_id_ = 0;
    uint64_t undisposed_ = 0;
    host_counts counts_;
    bool instance_disposed_ = false;
    std::vector<std::chrono::steady_clock::time_point> callback_times_;
    std::vector<void*> callback_contexts_;
    std::vector<std::string> suite_log_;
    std::map<std::string, int> held_suites_;
    std::map<uint64_t, work> works_;
    uint64_t next_work_ = 0;
    std::vector<std::thread> work_threads_;
    uint64_t audio_position_ = 0;
};

}  // namespace transmit_host
