// The play command of the test editor: one instance played (or scrubbed) through a plug-in, frame by frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace transmit_host {

struct play_options {
    std::string plugin;
    int frames = 25;
    int width = 1920;
    int height = 1080;
    int64_t frame_duration = k_ticks_per_second / 25;
    int row_padding = 0;  // bytes after each row
    int audio_channels = 0;
    bool scrub = false;
    std::vector<std::pair<std::string, fault_kind>> faults;
};

// The rates a session plays at, in frames per second.
inline constexpr double k_min_rate = 1.0;
inline constexpr double k_max_rate = 1000.0;

// Ticks per frame for a rate such as 25, 29.97 or 59.94 (the NTSC rates as n × 1000 / 1001); 0 when the
// text is no rate from k_min_rate to k_max_rate.
int64_t frame_duration_for_rate(const std::string& rate);

// Runs the session, printing one line per call and the counts at the end; 0 when every call succeeded and
// the plug-in gave back every suite and frame, 1 otherwise (the reason on `err`).
int run_play(const play_options& options, std::FILE* out, std::FILE* err);

}  // namespace transmit_host
