// Shared helpers of the transport tests: log capture, waiting for a condition, pattern frames.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kwel/network/image_header.h"
#include "tests/support/log_capture.h"

namespace test_support {

// The process logger routed into memory for the life of the object; `text()` is every line so far.
using LogCapture = ::LogCapture;

// Polls `condition` until it holds or the deadline passes; answers the last result.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A header for a width × height RGBA8 frame carrying its number in frame_time.
inline kwel::network::image_header rgba_header(uint32_t width, uint32_t height, uint64_t number,
                                               int64_t audio_bytes = 0) {
    kwel::network::image_header header;
    header.width = width;
    header.height = height;
    header.bytes_per_pixel = 4;
    header.frame_time = static_cast<double>(number);
    header.buf_size = audio_bytes;
    return header;
}

// Runs `action` and aborts the test process when it does not return within the deadline.
void run_with_deadline(const std::function<void()>& action, std::chrono::seconds deadline, const char* what);

}  // namespace test_support
