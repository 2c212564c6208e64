// The play command: entry, Startup, instance, mode queries, clock, one push per frame, and the teardown.
#include "play.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace transmit_host {

namespace {

// Plays one session against a plug-in and turns a frame rate into ticks per frame. run_play loads
// the plug-in, then calls through the table that call_entry prepares, passing each result to one
// call_printer that remembers failures. Only a failed Startup or CreateInstance skips the steps
// that depend on it; after other failures the session goes on, so the teardown still runs. The
// exit status joins the remembered failures with the host's own counts of suites, frames and late
// callbacks.
std::string four_cc(PrPixelFormat format) {
    std::string text(4, ' ');
    // The lowest byte becomes the first character: 0x64636261 gives "abcd".
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((format >> (8 * i)) & 0xFF);
    return text;
}

// Prints "<call> <result>[ <detail>]" and remembers a failure.
struct call_printer {
    std::FILE* out;
    bool failed = false;
    tmResult operator()(const char* call, tmResult result, const std::string& detail = {}) {
        std::fprintf(out, "%s %d%s%s\n", call, result, detail.empty() ? "" : " ", detail.c_str());
        // Flushed per call, so the lines so far are out even if the plug-in's next call ends the
        // process.
        std::fflush(out);
        // Once set, the flag stays set; run_play reads it at the end.
        failed |= result != tmResult_Success;
        return result;
    }
};

}  // namespace

int64_t frame_duration_for_rate(const std::string& rate) {
    char* end = nullptr;
    const double value = std::strtod(rate.c_str(), &end);
    // The negated comparison also refuses "nan", for which every ordered comparison is false.
    if (end == rate.c_str() || *end != '\0' || !(value >= k_min_rate) || value > k_max_rate) return 0;
    const double ntsc = std::round(value * 1.001);  // 29.97 → 30
    // Whole rates never count as NTSC. 29.97 * 1.001 = 29.99997 lies within 0.01 of 30 and does;
    // 24.5 * 1.001 = 24.5245 is far from 25 and does not.
    if (value != std::round(value) && std::fabs(value * 1.001 - ntsc) < 0.01) {
        // For 29.97 this is 254016000000 * 1001 / 30000 = 8475667200 ticks. Multiplying first
        // keeps the integer division from losing ticks, and the product still fits in 64 bits.
        return k_ticks_per_second * 1001 / (static_cast<int64_t>(ntsc) * 1000);
    }
    return std::llround(static_cast<double>(k_ticks_per_second) / value);
}

int run_play(const play_options& options, std::FILE* out, std::FILE* err) {
    host editor;
    // Set before loading, so the faults are in place before any plug-in code runs.
    for (const auto& [operation, kind] : options.faults) editor.set_fault(operation, kind);
    std::string error;
    if (!editor.load(options.plugin, error)) {
        std::fprintf(err, "tintara-transmithost: cannot load the plug-in: %s\n", error.c_str());
        return 1;
    }
    editor.set_sequence(options.width, options.height, options.frame_duration);
    editor.set_audio(options.audio_channels, 48000.0f);

    call_printer print{out};
    tmCallbackTable& table = editor.table();
    tmStdParms& std_parms = editor.std_parms();
    tmInstance& instance = editor.instance();
    print("xTransmitEntry", editor.call_entry());
    // Shutdown is paired with a successful Startup, and DisposeInstance with a successful
    // CreateInstance, by sitting inside these blocks.
    if (print("Startup", table.Startup(&std_parms, &editor.plugin_info())) == tmResult_Success) {
        if (print("CreateInstance", table.CreateInstance(&std_parms, &instance)) == tmResult_Success) {
            tmAudioMode audio_mode{};
            // Stored before printing: the order in which arguments are evaluated is unspecified,
            // so a query made inside the print call could run after the detail text was built from
            // an empty mode.
            const tmResult audio = table.QueryAudioMode(&std_parms, &instance, 0, &audio_mode);
            print("QueryAudioMode", audio,
                  std::to_string(audio_mode.outSampleRate) + " Hz " +
                      std::to_string(audio_mode.outChannelCount) + " channels");
            tmVideoMode video_mode{};
            const tmResult video = table.QueryVideoMode(&std_parms, &instance, 0, &video_mode);
            print("QueryVideoMode", video,
                  std::to_string(video_mode.outWidth) + "x" + std::to_string(video_mode.outHeight) + " '" +
                      four_cc(video_mode.outPixelFormat) + "'");
            print("ActivateDeactivate",
                  table.ActivateDeactivate(&std_parms, &instance, PrActivationEvent_PlayerActivated,
                                           options.audio_channels > 0, 1));
            print("StartPlaybackClock",
                  editor.start_clock(options.scrub ? tmPlayMode_Scrubbing : tmPlayMode_Playing),
                  options.scrub ? "scrubbing" : "playing");

            // Frame n is due when the clock has run n frame durations, or by the wall clock when it lags.
            const auto start = std::chrono::steady_clock::now();
            // Dividing by ticks per microsecond (254016) keeps the product within 64 bits;
            // multiplying by a billion would not. At 25 frames per second: 10160640000 * 1000 /
            // 254016 = 40000000 ns.
            const auto frame_time =
                std::chrono::nanoseconds(options.frame_duration * 1000 / (k_ticks_per_second / 1000000));
            const int32_t row_bytes = options.width * 4 + options.row_padding;
            for (int n = 0; n < options.frames; ++n) {
                // Counted from the start and not from the previous frame, so one late frame does
                // not delay the ones after it.
                const auto due = start + n * frame_time;
                if (options.scrub) {
                    std::this_thread::sleep_until(due);
                } else {
                    // The result is not needed: if the clock has not arrived 50 ms after the due
                    // time, the frame is pushed all the same.
                    editor.wait_for_clock_ticks(n * options.frame_duration,
                                                due + std::chrono::milliseconds(50));
                }
                // push frees the frame, so this reference must not be used after the next
                // statement.
                host_frame& frame = editor.make_frame(options.width, options.height, row_bytes, n);
                print("PushVideo", editor.push({&frame}, n * options.frame_duration),
                      "frame " + std::to_string(n));
            }
            print("StopPlaybackClock", table.StopPlaybackClock(&std_parms, &instance));
            print("ActivateDeactivate",
                  table.ActivateDeactivate(&std_parms, &instance, PrActivationEvent_PlayerDeactivated, 0, 0));
            print("DisposeInstance", table.DisposeInstance(&std_parms, &instance));
            // From here on a clock callback counts as late, which makes the run fail.
            editor.note_instance_disposed();
        }
        print("Shutdown", table.Shutdown(&std_parms));
    }
    // Gives threaded work up to five seconds to end before the counts are read, so that late
    // callbacks are included.
    editor.wait_for_work_idle(std::chrono::seconds(5));

    const host_counts counts = editor.counts();
    std::fprintf(out, "pushes=%llu disposes=%llu clock_callbacks=%llu audio_pulls=%llu\n",
                 static_cast<unsigned long long>(counts.pushes),
                 static_cast<unsigned long long>(counts.disposes),
                 static_cast<unsigned long long>(counts.clock_callbacks),
                 static_cast<unsigned long long>(counts.audio_pulls));
    std::fprintf(out,
                 "unreleased_suites=%d undisposed_frames=%llu bad_disposes=%llu callbacks_after_dispose=%llu "
                 "max_clock_loops=%d\n",
                 editor.unreleased_suites(), static_cast<unsigned long long>(editor.undisposed_frames()),
                 static_cast<unsigned long long>(counts.bad_disposes),
                 static_cast<unsigned long long>(counts.callbacks_after_dispose), counts.max_work_running);
    std::fflush(out);
    const bool leaks = editor.unreleased_suites() != 0 || editor.undisposed_frames() != 0 ||
                       counts.bad_disposes != 0 || counts.callbacks_after_dispose != 0;
    if (print.failed) std::fprintf(err, "tintara-transmithost: a call to the plug-in failed\n");
    if (leaks)
        std::fprintf(err, "tintara-transmithost: the plug-in kept a suite or a frame, or called back late\n");
    // A call that fails because of a requested fault gives 1 as well.
    return print.failed || leaks ? 1 : 0;
}

}  // namespace transmit_host
