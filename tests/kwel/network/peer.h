// Helpers of the network tests: the Python peers, free loopback ports, a pool that holds its slots, logs.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "kwel/core/logger.h"
#include "kwel/network/transport.h"

namespace network_test {

// Path of a Python peer of these tests.
std::string peer_script(const char* name);
// Starts a peer script with arguments under the system interpreter.
std::unique_ptr<test_support::child_process> start_peer(const char* script,
                                                        const std::vector<std::string>& args);
// The number after `prefix` in the child's next line starting with it (e.g. "port 4242").
std::optional<int> read_number(test_support::child_process& child, const std::string& prefix);

// Polls `condition` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Routes the process logger into a string for the life of the object.
class log_capture {
public:
    log_capture();
    ~log_capture();
    std::string text() const;

private:
    std::shared_ptr<std::ostringstream> stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

// The pattern frames of the tools: byte i of frame n is (i + n) mod 256.
std::vector<uint8_t> pattern(std::size_t size, uint64_t n);

// A receive pool whose slots stay taken after finalize until the test releases them, recording every call.
class holding_pool : public kwel::network::memory_pool {
public:
    struct frame {
        kwel::network::image_header header;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> audio;
    };

    explicit holding_pool(int slots);
    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux, std::size_t aux_bytes,
                bool reserved) override;
    void finalize(int slot, const kwel::network::image_header& header) override;
    void cancel(int slot) override;

    // Gives every finalized slot back.
    void release_all();
    std::vector<frame> frames() const;
    int requests() const;
    int refusals() const;
    int cancels() const;

private:
    struct slot_state {
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> audio;
        bool taken = false;
    };
    mutable std::mutex mutex_;
    std::vector<slot_state> slots_;
    std::vector<frame> frames_;
    int requests_ = 0;
    int refusals_ = 0;
    int cancels_ = 0;
};

}  // namespace network_test
