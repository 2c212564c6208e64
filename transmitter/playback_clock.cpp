// The playback clock: start and stop, the loop that calls the host's clock and pulls audio, the interleave.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "kwel/core/logger.h"
#include "transmitter/transmit_instance.h"

namespace SDK {

namespace {

// Microseconds per second, the factor mul_div uses to turn host ticks into microseconds and back.
constexpr int64_t k_us_per_second = 1000000;
// Ceiling in microseconds for one wait at the end of a pass: a remainder of 150000 waits 100000,
// one of 30000 is left as it is.
constexpr int64_t k_max_sleep_us = 100000;
// Counts successful pulls, so a failed GetNextAudioBuffer does not bring the next level line
// closer.
constexpr int k_level_log_every_pulls = 120;
constexpr int k_audio_log_every_calls = 60;
// Absolute sample level that must be exceeded to count as sound; a level of exactly this value
// still counts as silence.
constexpr float k_silence = 0.001f;

// a × b / c without overflow of the product (c > 0).
int64_t mul_div(int64_t a, int64_t b, int64_t c) {
    // The 128-bit product matters when a × b passes the int64_t range: 10^12 × 10^12 / 10^6 goes
    // through 10^24 but ends at 10^18, which fits. The quotient is cut toward zero and must itself
    // fit in 64 bits.
    return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

// The record one run of the loop works on; the loop owns it.
struct ClockThreadData {
    // Length of one frame in host ticks; StartPlaybackClock refuses to start with a value of zero
    // or less.
    int64_t frame_duration = 0;
    tmClockCallback clock_callback = nullptr;
    // Shared ownership keeps the mutexes, buffers and token alive until the loop has returned,
    // even if the instance lets go of them first.
    std::shared_ptr<ClockShared> shared;
    // The value run_token had when this run began; the loop goes on while the two are equal.
    uint64_t token = 0;
    int32_t play_id = 0;
    float sample_rate = 0.0f;
    int32_t channel_count = 0;
    // A copy of the suite pointers, so that the loop can call the host without reaching into the
    // instance.
    SDKSuites suites;
    int32_t pull_counter = 0;
};

// Averages magnitudes, because a plain mean of a waveform cancels out: 0.5 and -0.5 give 0.5 here,
// not 0. The sum is kept in double so that small samples are not lost in a long buffer.
float mean_abs(const float* samples, int count) {
    if (samples == nullptr || count <= 0) return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += std::fabs(samples[i]);
    return static_cast<float>(sum / count);
}

// Samples to pull per pass: one frame's worth, within the channel buffers; -1 when the count is invalid.
int pull_sample_count(const ClockThreadData& data, int64_t ticks_per_second) {
    // Ticks × samples per second / ticks per second. A frame of 3600 ticks at 90000 ticks per
    // second and 48000 Hz gives 1920 samples. The caller has already made sure that
    // ticks_per_second is above zero.
    const float samples =
        static_cast<float>(data.frame_duration) * data.sample_rate / static_cast<float>(ticks_per_second);
    // Written as a negated comparison so that NaN is rejected too; samples < 0 would let it
    // through to the integer cast.
    if (!(samples >= 0.0f)) {
        kwel::core::log()->error("Invalid audio sample count: {}", samples);
        return -1;
    }
    // Both bounds apply: the fixed maximum for a pull and the length the channel buffers have. The
    // comparison is made in float, before the cast, so a huge value cannot overflow the int.
    const int limit = std::min(k_max_pull_samples, data.shared->buffer_frames);
    if (samples > static_cast<float>(limit)) {
        kwel::core::log()->warn("Audio sample count {} exceeds safety limit {}, clamping.", samples, limit);
        return limit;
    }
    // The cast drops the fraction: 1601.6 samples become 1601.
    return static_cast<int>(samples);
}

// Has the host write the next samples into the shared channel buffers, from where PrepareAudioData
// interleaves them. A count of zero, or the -1 from pull_sample_count, skips the pull; a failed
// pull is logged and the clock carries on.
void pull_audio(ClockThreadData& data, int samples) {
    ClockShared& shared = *data.shared;
    if (samples <= 0) return;
    // The host fills one buffer per channel of the instance: never more than there are.
    if (data.channel_count < 0 || data.channel_count > k_max_audio_channels) return;
    tmResult result;
    {
        // PrepareAudioData holds the same mutex while it copies, so it cannot see a buffer half
        // overwritten. The block ends the lock right after the host call, before any logging.
        std::lock_guard audio_lock(shared.audio_mutex);
        result = data.suites.playmod_audio->GetNextAudioBuffer(
            data.play_id, nullptr, shared.channel_pointers.data(), static_cast<uint32_t>(samples));
    }
    if (result != tmResult_Success) {
        kwel::core::log()->warn("Failed to get audio buffer: {}", result);
        return;
    }
    if (++data.pull_counter % k_level_log_every_pulls != 0) return;
    // Only this loop writes the buffers, so reading them outside the mutex is safe.
    const float left = mean_abs(shared.channel_pointers[0], samples);
    const float right = mean_abs(shared.channel_pointers[1], samples);
    if (left > k_silence || right > k_silence)
        kwel::core::log()->debug("Audio levels: L={:.4f}, R={:.4f}, samples={}", left, right, samples);
}

}  // namespace

// Stores the host's callback and context and, for normal playback, queues one UpdateClock loop.
// The clock mutex is held throughout, so a start and a stop cannot interleave. A null record fails
// before any state is changed.
tmResult TransmitInstance::StartPlaybackClock(const tmStdParms*, const tmInstance* instance,
                                              const tmPlaybackClock* playback_clock) {
    if (instance == nullptr || playback_clock == nullptr) return tmResult_Failure;
    std::lock_guard lock(clock->clock_mutex);
    clock_callback = playback_clock->inClockCallback;
    clock->callback_context = playback_clock->inCallbackContext;
    // Used for the log lines alone; the test avoids dividing by zero while the tick rate is not
    // known.
    const float start_seconds = ticks_per_second > 0 ? static_cast<float>(playback_clock->inStartTime) /
                                                           static_cast<float>(ticks_per_second)
                                                     : 0.0f;
    if (playback_clock->inPlayMode == tmPlayMode_Playing) {
        kwel::core::log()->debug("StartPlaybackClock called for time {}. Playing.", start_seconds);
    } else if (playback_clock->inPlayMode == tmPlayMode_Scrubbing) {
        kwel::core::log()->debug("StartPlaybackClock called for time {}. Scrubbing.", start_seconds);
    }
    // Scrubbing starts no loop, and a second start while the clock runs queues no second one. The
    // context stored above still counts: a running loop reads it afresh at each pass.
    if (clock_started != 0 || playback_clock->inPlayMode != tmPlayMode_Playing) return tmResult_Success;

    const int64_t frame_duration = mode_snapshot().frame_duration;
    if (frame_duration <= 0) {
        // A loop without a frame duration would call the host's clock without pause.
        kwel::core::log()->error("StartPlaybackClock: no frame duration negotiated; clock not started.");
        return tmResult_Failure;
    }
    // The unique_ptr holds the record until the work is queued, so both failure returns below free
    // it.
    auto data = std::make_unique<ClockThreadData>();
    data->frame_duration = frame_duration;
    data->clock_callback = clock_callback;
    data->shared = clock;
    // If the counter stood at 4, this run gets 5, and a loop still holding 4 leaves at its next
    // check. The token is raised before the work is queued, so the new loop finds its own number
    // current.
    data->token = ++clock->run_token;  // a new run: loops of earlier runs end
    data->play_id = instance->inPlayID;
    data->sample_rate = instance->inAudioSampleRate;
    data->channel_count = instance->inNumChannels;
    data->suites = suites;
    // Wakes a loop of an earlier run out of its wait, so that it sees the new token now and not
    // when the wait runs out.
    clock->clock_changed.notify_all();

    const ThreadedWorkSuite& work = *suites.threaded_work;
    tmThreadedWorkRegistration registration = nullptr;
    const tmResult registered = work.RegisterForThreadedWork(&UpdateClock, data.get(), &registration);
    if (registered != tmResult_Success || registration == nullptr) {
        kwel::core::log()->error("StartPlaybackClock: cannot register the clock work: {}", registered);
        return tmResult_Failure;
    }
    const tmResult queued = work.QueueThreadedWork(registration, instance->inInstanceID);
    if (queued != tmResult_Success) {
        kwel::core::log()->error("StartPlaybackClock: cannot queue the clock work: {}", queued);
        // Registration succeeded but nothing was queued, so it is undone here; work_registration
        // has not been set and a later stop would not find it.
        work.UnregisterForThreadedWork(registration);
        return tmResult_Failure;
    }
    // UpdateClock first takes the clock mutex, still held here, so a loop on another thread cannot
    // finish and free the record before this line and the two assignments below are done.
    data.release();  // the loop owns it now
    work_registration = registration;
    clock_started = 1;
    return tmResult_Success;
}

// Ends the run under the clock mutex, then gives the registration back to the host. Stopping a
// clock that has no registration is harmless and also reports success.
tmResult TransmitInstance::StopPlaybackClock(const tmStdParms*, const tmInstance*) {
    kwel::core::log()->debug("StopPlaybackClock called.");
    tmThreadedWorkRegistration registration = nullptr;
    {
        std::lock_guard lock(clock->clock_mutex);
        end_clock_run_locked();
        // Taking the handle and clearing the member in one step under the mutex means that two
        // stops cannot unregister the same work twice.
        registration = std::exchange(work_registration, nullptr);
    }
    // Outside the clock mutex: a host's unregister may wait for a pass, and the pass takes the mutex.
    if (registration != nullptr) suites.threaded_work->UnregisterForThreadedWork(registration);
    return tmResult_Success;
}

// Turns the separate channel buffers filled by pull_audio into one interleaved block in
// interleaved_audio. Without audio, or with no frames, the block is emptied so that no samples of
// an earlier push remain in it.
void TransmitInstance::PrepareAudioData(const tmInstance* instance, int frames) {
    static thread_local uint32_t debugCounter = 0;
    ClockShared& shared = *clock;
    std::lock_guard lock(shared.audio_mutex);
    if (instance->inHasAudio == 0 || frames <= 0) {
        interleaved_audio.clear();
        kwel::core::log()->debug("PrepareAudioData: No audio or zero frames (hasAudio={}, frames={})",
                                 instance->inHasAudio, frames);
        return;
    }
    kwel::core::log()->debug("PrepareAudioData: Starting with {} frames, {} channels", frames,
                             instance->inNumChannels);
    frames = std::min(frames, shared.buffer_frames);  // the push checked this; never read past a buffer
    const int channels = std::clamp(instance->inNumChannels, 0, k_max_audio_channels);
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    // The size test is not redundant: after a silent push has cleared the vector, frames and
    // channels may equal the last ones while the vector is empty, and the writes below would run
    // past its end.
    if (frames != last_frames || channels != last_channels || interleaved_audio.size() < samples) {
        interleaved_audio.resize(samples);
        last_frames = frames;
        last_channels = channels;
    }
    const auto& buffers = shared.channel_pointers;

    // The scan touches each sample, so it is skipped when its result would not be logged.
    if (kwel::core::log()->should_log(spdlog::level::debug)) {
        float peak = 0.0f;
        int loud = 0;
        for (int k = 0; k < channels; ++k) {
            for (int i = 0; i < frames; ++i) {
                const float level = std::fabs(buffers[k][i]);
                peak = std::max(peak, level);
                loud += level > k_silence;
            }
        }
        kwel::core::log()->debug("PrepareAudioData: Raw audio levels - max={:.6f}, non-zero samples={}", peak,
                                 loud);
    }

    float* out = interleaved_audio.data();
    // Frame by frame, channel by channel: two frames of two channels come out as L0 R0 L1 R1.
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < channels; ++k) *out++ = buffers[k][i];
    }

    // The counter comes first in the condition so that it advances even when debug logging is off.
    // It is thread_local: calls are counted per thread, across instances.
    if (++debugCounter % k_audio_log_every_calls != 0 || !kwel::core::log()->should_log(spdlog::level::debug))
        return;
    double sum_left = 0.0, sum_right = 0.0;
    float max_left = 0.0f, max_right = 0.0f;
    int loud = 0;
    for (int i = 0; i < frames; ++i) {
        const float left = std::fabs(interleaved_audio[static_cast<std::size_t>(i) * channels]);
        const float right =
            channels >= 2 ? std::fabs(interleaved_audio[static_cast<std::size_t>(i) * channels + 1]) : 0.0f;
        sum_left += left;
        sum_right += right;
        max_left = std::max(max_left, left);
        max_right = std::max(max_right, right);
        loud += left > k_silence || right > k_silence;
    }
    kwel::core::log()->debug(
        "Audio data: {} frames, {} channels, {} bytes/sample, {} total bytes, levels L={:.4f}/R={:.4f} "
        "(avg), "
        "L={:.4f}/R={:.4f} (max), non-zero: {}, format: 32-bit float (inAudioSampleType={})",
        frames, channels, 4, samples * 4, sum_left / frames, sum_right / frames, max_left, max_right, loud,
        instance->inAudioSampleType);
}

}  // namespace SDK

// The clock loop, run by the host as threaded work. Each pass pulls a frame of audio, reports the
// elapsed ticks to the host's callback and waits out the rest of the frame. It ends when the run
// token moves on or the callback context becomes null.
void UpdateClock(void* clock_thread_data, int32_t, int32_t) {
    using namespace SDK;
    // Takes over the record released by StartPlaybackClock. It is declared before the lock, so on
    // return the mutex is unlocked first and the reference to the shared state dropped afterwards.
    std::unique_ptr<ClockThreadData> data(static_cast<ClockThreadData*>(clock_thread_data));
    ClockShared& shared = *data->shared;
    std::unique_lock lock(shared.clock_mutex);
    ++shared.running_loops;
    // Leaving: the last touch of shared state, after which the instance may be freed.
    const auto leave = [&] {
        --shared.running_loops;
        shared.clock_changed.notify_all();
    };
    if (shared.run_token != data->token) {  // superseded (or disposed) before it began
        leave();
        return;
    }
    void* const initial_context = shared.callback_context;
    // Released for the host call and the logging; the loop condition below is checked with the
    // mutex held again.
    lock.unlock();

    int64_t ticks_per_second = 0;
    const tmResult result = data->suites.time->GetTicksPerSecond(&ticks_per_second);
    if (result != tmResult_Success || ticks_per_second <= 0) {
        kwel::core::log()->error("Failed to get ticks per second: {}",
                                 result != tmResult_Success ? result : -1);
        lock.lock();
        leave();
        return;
    }
    kwel::core::log()->debug("New clock started with initial callback context {}.",
                             reinterpret_cast<uint64_t>(initial_context));

    auto previous = std::chrono::steady_clock::now();
    lock.lock();
    // Checked with the mutex held on each round, so a stop, a newer start or a cleared context
    // during the last pass or wait takes effect before the callback is called again.
    while (data->clock_callback != nullptr && shared.run_token == data->token &&
           shared.callback_context != nullptr) {
        void* const context = shared.callback_context;
        // The pull and the callback run without the clock mutex, so the host can start or stop the
        // clock meanwhile, even from inside the callback. The context was copied first for that
        // reason.
        lock.unlock();

        const auto now = std::chrono::steady_clock::now();
        const int64_t elapsed_us =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous).count() / 1000;
        // Time since the previous pass began, in host ticks: 40000 microseconds at 90000 ticks per
        // second are 3600 ticks. On the first pass this is close to zero.
        const int64_t elapsed_ticks = mul_div(elapsed_us, ticks_per_second, k_us_per_second);
        pull_audio(*data, pull_sample_count(*data, ticks_per_second));
        kwel::core::log()->debug(
            "Clock callback made. {} ticks ({} microseconds) elapsed. Target frame duration: {} "
            "microseconds.",
            elapsed_ticks, elapsed_us, mul_div(data->frame_duration, k_us_per_second, ticks_per_second));
        data->clock_callback(context, elapsed_ticks);

        // Each pass lasts one frame: the sleep makes up what this pass's pull and callback left over. (The
        // elapsed time already holds the previous sleep; subtracting it would halve the period.)
        const int64_t busy_us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - now)
                .count();
        // With a frame of 3600 ticks at 90000 ticks per second, 10000 busy microseconds are 900
        // ticks; 2700 remain, which makes a wait of 30000 microseconds.
        const int64_t remaining = data->frame_duration - mul_div(busy_us, ticks_per_second, k_us_per_second);
        const int64_t sleep_us = remaining > 0 ? mul_div(remaining, k_us_per_second, ticks_per_second) : 0;
        if (remaining <= 0) kwel::core::log()->debug("Processing took longer than frame duration; no sleep.");
        // The start of this pass, not its end, so the next elapsed time covers the pull, the
        // callback and the wait together.
        previous = now;
        lock.lock();
        if (sleep_us > 0) {
            // A stop or disposal wakes the loop at once instead of after the sleep.
            shared.clock_changed.wait_for(lock, std::chrono::microseconds(std::min(sleep_us, k_max_sleep_us)),
                                          [&] { return shared.run_token != data->token; });
        }
    }
    kwel::core::log()->debug("Clock callback or context became invalid, exiting loop.");
    kwel::core::log()->debug("Clock exited. Initial context {}", reinterpret_cast<uint64_t>(initial_context));
    leave();
}
