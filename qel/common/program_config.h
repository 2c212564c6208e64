// The configuration record shared by all programs, filled from "config.ini".
#pragma once

#include <cstdint>
#include <string>

namespace qel {

enum BackgroundColor : int32_t { Gray = 0, Black = 1 };

struct OfxConfig {
    bool debug_log = false;
    bool shared_mem = false;
    int32_t background_color = BackgroundColor::Black;
    bool dark_theme = true;
    int32_t preset_window_w = 1100;
    int32_t preset_window_h = 500;
    int32_t default_preset = 0;
    bool use_d3d = true;
    int32_t remote_port = 1234;
    int32_t transmitter_port = 2234;
    int32_t window_w = 1600;
    int32_t window_h = 1000;
    int32_t window_x = 100;
    int32_t window_y = 100;
    bool fullscreen = false;
    bool remote_stay_on_top = false;
    std::string remote_ip = "127.0.0.1";
    // Transmit format flags: no key fills them.
    bool use_10_bit = false;
    bool use_ycbcr = false;
    bool use_hdr = false;

    bool operator==(const OfxConfig&) const = default;
};

}  // namespace qel
