// One transmit output of the host: mode negotiation, the playback clock with its audio pull, the frame push.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/transmit/transmit_records.h"
#include "transmitter/sdk_suites.h"

namespace SDK {

inline constexpr int k_max_audio_channels = 32;
inline constexpr int32_t k_default_buffer_frames = 48000;
inline constexpr int32_t k_max_pull_samples = 48000;

// What a clock loop shares with its instance. A loop keeps it alive on its own, so a loop that runs late
// (after its instance is gone) finds a stale token and ends without touching freed memory.
struct ClockShared {
    std::mutex clock_mutex;
    std::condition_variable clock_changed;  // a run ended or was superseded; a loop left
    void* callback_context = nullptr;       // clock_mutex
    uint64_t run_token = 0;                 // clock_mutex: the current run; loops of older runs end
    int running_loops = 0;                  // clock_mutex: loops inside UpdateClock

    std::mutex audio_mutex;  // the channel buffers during a pull and while they are interleaved
    int32_t buffer_frames = 0;
    std::array<std::unique_ptr<float[]>, k_max_audio_channels> channel_buffers;
    std::array<float*, k_max_audio_channels> channel_pointers{};  // what the host's pull fills
};

class TransmitInstance {
public:
    // Null, with the reason logged, when the channel buffers cannot be allocated.
    static std::unique_ptr<TransmitInstance> create(const tmInstance* instance, const SDKSuites& suites);
    // Ends the clock run and waits for its loop; unregisters the threaded work.
    ~TransmitInstance();
    TransmitInstance(const TransmitInstance&) = delete;
    TransmitInstance& operator=(const TransmitInstance&) = delete;

    tmResult QueryAudioMode(const tmStdParms*, const tmInstance* instance, int32_t, tmAudioMode* audio_mode);
    tmResult QueryVideoMode(const tmStdParms*, const tmInstance* instance, int32_t, tmVideoMode* video_mode);
    tmResult ActivateDeactivate(const tmStdParms*, const tmInstance*, PrActivationEvent, int32_t audio_active,
                                int32_t video_active);
    tmResult StartPlaybackClock(const tmStdParms*, const tmInstance* instance, const tmPlaybackClock* clock);
    tmResult StopPlaybackClock(const tmStdParms*, const tmInstance*);
    tmResult PushVideo(const tmStdParms*, const tmInstance* instance, const tmPushVideo* push);

    // Interleaves the first `frames` samples of the channel buffers into interleaved_audio.
    void PrepareAudioData(const tmInstance* instance, int frames);
    const std::vector<float>& audio_part() const { return interleaved_audio; }

private:
    TransmitInstance(const SDKSuites& suites);
    bool allocate_channel_buffers(int32_t frames);
    tmResult push_first_frame(const tmInstance* instance, const tmPushVideo& push);
    void dispose_frames(const tmPushVideo& push) const;
    void end_clock_run_locked();

    struct video_mode {
        int64_t frame_duration = 0;  // ticks; 0 before the first successful query
        uint32_t out_width = 0;
        uint32_t out_height = 0;
        bool portrait = false;
    };
    video_mode mode_snapshot() const;

    SDKSuites suites;
    int64_t ticks_per_second = 0;

    mutable std::mutex mode_mutex;  // the query writes, pushes and clock starts read on other threads
    video_mode mode;

    // clock_mutex of the shared state guards these too.
    tmClockCallback clock_callback = nullptr;
    tmThreadedWorkRegistration work_registration = nullptr;
    int32_t clock_started = 0;
    std::shared_ptr<ClockShared> clock;

    std::mutex push_mutex;  // one push at a time per instance: the buffers below are its own
    std::vector<float> interleaved_audio;
    int32_t last_frames = 0;
    int32_t last_channels = 0;
};

}  // namespace SDK

// The clock loop, run as host threaded work; owns and frees its ClockThreadData.
void UpdateClock(void* clock_thread_data, int32_t, int32_t);
