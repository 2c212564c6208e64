// Transmit instance: construction with its audio buffers, disposal, audio and video mode negotiation.
#include "transmitter/transmit_instance.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kwel/core/logger.h"
#include "qel/common/config_utils.h"
#include "transmitter/transmit_plugin.h"
#include "transmitter/video_formats.h"

namespace SDK {

namespace {

// Builds a transmit instance with its clock state and per-channel audio buffers, answers the
// host's audio and video mode queries, and tears the instance down while a clock loop may still be
// running. The clock state sits in a shared ClockShared so that a late loop can outlive the
// instance. A video query refreshes the process-wide format flags from the configuration and
// stores the negotiated size under mode_mutex, where other threads fetch it through mode_snapshot.
// Teardown must end the run, unregister the work, then wait for running loops, in that order.
constexpr std::size_t k_reserved_audio_samples = 96000;
constexpr int32_t k_max_buffer_frames = 1000000;

// Two seconds of samples at the instance's rate, or the default when the rate is unusable.
int32_t channel_buffer_frames(float sample_rate) {
    const float frames = sample_rate * 2.0f;
    // Written as a negated range test so that NaN, which fails every comparison, also takes the
    // default. A rate of 48000 gives 96000 frames; rates above 500000 exceed the limit.
    if (!(frames >= 1.0f && frames <= static_cast<float>(k_max_buffer_frames))) {
        kwel::core::log()->error("Invalid audio buffer size: {}", frames);
        return k_default_buffer_frames;
    }
    return static_cast<int32_t>(frames);
}

}  // namespace

TransmitInstance::TransmitInstance(const SDKSuites& host_suites)
    : suites(host_suites), clock(std::make_shared<ClockShared>()) {
    // Only capacity is set here, so audio_part() stays empty until samples are interleaved. A
    // failed reservation throws bad_alloc, which create() catches.
    interleaved_audio.reserve(k_reserved_audio_samples);
}

std::unique_ptr<TransmitInstance> TransmitInstance::create(const tmInstance* instance,
                                                           const SDKSuites& suites) {
    std::unique_ptr<TransmitInstance> object;
    try {
        // The constructor is private, so std::make_unique cannot reach it.
        object.reset(new TransmitInstance(suites));
    } catch (const std::bad_alloc&) {
        kwel::core::log()->error("TransmitInstance: out of memory for the frame buffers.");
        return nullptr;
    }
    // Without a time suite ticks_per_second keeps its initial 0.
    if (suites.time != nullptr) suites.time->GetTicksPerSecond(&object->ticks_per_second);
    if (!object->allocate_channel_buffers(channel_buffer_frames(instance->inAudioSampleRate))) return nullptr;
    kwel::core::log()->debug("Clocks per second: {}.", 1000000);
    return object;
}

bool TransmitInstance::allocate_channel_buffers(int32_t frames) {
    for (int k = 0; k < k_max_audio_channels; ++k) {
        // The trailing parentheses zero the samples, so an unfilled buffer is silence. Every
        // channel gets a buffer whatever the instance uses: at 96000 frames, 32 channels take
        // 12,288,000 bytes. The nothrow form turns exhaustion into a null that is tested below.
        clock->channel_buffers[k].reset(new (std::nothrow) float[frames]());
        if (!clock->channel_buffers[k]) {
            kwel::core::log()->error("Memory allocation failed for audio buffer {}", k);
            return false;  // the buffers made so far go with the object
        }
        clock->channel_pointers[k] = clock->channel_buffers[k].get();
    }
    // Set only once every channel has its buffer, so a nonzero count means that all the pointers
    // are valid for that many frames.
    clock->buffer_frames = frames;
    return true;
}

TransmitInstance::~TransmitInstance() {
    tmThreadedWorkRegistration registration = nullptr;
    {
        // The run ends and the registration is taken out under one lock, so no other holder of the
        // mutex sees a live registration for an ended run.
        std::lock_guard lock(clock->clock_mutex);
        end_clock_run_locked();
        registration = std::exchange(work_registration, nullptr);
    }
    // Outside the clock mutex: a host's unregister may wait for a pass, and the pass takes the mutex.
    if (registration != nullptr) suites.threaded_work->UnregisterForThreadedWork(registration);
    // The loop may be inside a pass (calling the host's clock); it sees the stale token and leaves.
    std::unique_lock lock(clock->clock_mutex);
    // The wait releases the mutex while it sleeps, which lets a loop take it, notice the changed
    // token and leave. Returning earlier would destroy the instance while a loop is still inside a
    // pass.
    clock->clock_changed.wait(lock, [this] { return clock->running_loops == 0; });
}

// The caller must hold clock_mutex. Raising the token is what invalidates loops of the ended run;
// running_loops is left alone, so a caller that needs them gone has to wait for it separately.
void TransmitInstance::end_clock_run_locked() {
    clock_started = 0;
    clock_callback = nullptr;
    clock->callback_context = nullptr;
    ++clock->run_token;
    clock->clock_changed.notify_all();
}

TransmitInstance::video_mode TransmitInstance::mode_snapshot() const {
    // Copying under the lock keeps size, duration and orientation from one and the same query.
    std::lock_guard lock(mode_mutex);
    return mode;
}

tmResult TransmitInstance::QueryAudioMode(const tmStdParms*, const tmInstance* instance, int32_t,
                                          tmAudioMode* audio_mode) {
    if (instance == nullptr || audio_mode == nullptr) return tmResult_Failure;
    // The announced format is fixed at 48 kHz stereo; only the audio frame duration comes from the
    // host's record.
    audio_mode->outAudioSampleRate = 48000.0f;
    audio_mode->outSampleRate = 48000;
    audio_mode->outChannelCount = 2;
    audio_mode->outSampleTypeA = 100;
    audio_mode->outSampleTypeB = 101;
    audio_mode->outAudioFrameDuration = instance->inVideoFrameRate;
    return tmResult_Success;
}

tmResult TransmitInstance::QueryVideoMode(const tmStdParms*, const tmInstance* instance, int32_t,
                                          tmVideoMode* video_mode) {
    if (instance == nullptr || video_mode == nullptr) return tmResult_Failure;
    // The configuration is read again on each query, so an edited setting takes effect at the next
    // one. The flags are shared by all instances of the process.
    const qel::OfxConfig config = qel::ConfigUtils::read_tintara_ofx_config();
    m_use_10_bit = config.use_10_bit;
    m_use_ycbcr = config.use_ycbcr;
    m_use_hdr = config.use_hdr;

    prRect rect{};
    // The sequence's own frame rectangle is preferred; a failed call or an empty rectangle falls
    // back to the video size in the instance record.
    if (suites.sequence_info->GetFrameRect(instance->inTimelineID, &rect) != tmResult_Success ||
        rect.right <= rect.left || rect.bottom <= rect.top) {
        rect = {0, 0, static_cast<int16_t>(instance->inVideoHeight),
                static_cast<int16_t>(instance->inVideoWidth)};
    }
    const int32_t width = rect.right - rect.left;
    const int32_t height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        kwel::core::log()->error("Invalid frame dimensions: {}x{}", width, height);
        return tmResult_Failure;
    }

    const output_size out =
        negotiated_output_size(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const bool use_hdr = m_use_hdr;
    if (use_hdr) {
        // HDR overrides the two other settings, so the stored flags agree with the 10-bit RGB data
        // that goes out.
        m_use_10_bit = true;
        m_use_ycbcr = false;
    }
    {
        std::lock_guard lock(mode_mutex);
        // Reached only with valid dimensions, so a failed query leaves the previous mode in place.
        // Portrait is judged on the source size: 1080x1920 is portrait, a square is not.
        mode = {instance->inVideoFrameRate, out.width, out.height, height > width};
    }
    video_mode->outWidth = static_cast<int32_t>(out.width);
    video_mode->outHeight = static_cast<int32_t>(out.height);
    std::fill(std::begin(video_mode->outPixelAspect), std::end(video_mode->outPixelAspect), 0);
    video_mode->outFieldType = 4;
    video_mode->outPixelFormat = announced_pixel_format(use_hdr, m_use_10_bit, m_use_ycbcr);
    video_mode->outFrameDuration = instance->inVideoFrameRate;
    kwel::core::log()->debug("Video mode configured: {}x{} (original: {}x{}), portrait: {}", out.width,
                             out.height, width, height, height > width);
    return tmResult_Success;
}

tmResult TransmitInstance::ActivateDeactivate(const tmStdParms*, const tmInstance*, PrActivationEvent,
                                              int32_t audio_active, int32_t video_active) {
    // Activation only picks a text for the log; no state changes here and the clock is not
    // touched.
    const char* what = audio_active && video_active ? "with audio active and video active."
                       : audio_active               ? "with audio active."
                       : video_active               ? "with video active."
                                                    : "to deactivate.";
    kwel::core::log()->debug("ActivateDeactivate called.");
    kwel::core::log()->debug("{}", what);
    return tmResult_Success;
}

}  // namespace SDK
