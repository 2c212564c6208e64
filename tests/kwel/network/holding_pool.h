// Helpers of the network periphery tests: the Python peers, pattern bytes, a pool that holds its slots.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kwel/network/transport.h"
#include "tests/support/child_process.h"

namespace network_test {

// Starts a peer script with arguments under the system interpreter.
std::unique_ptr<test_support::child_process> start_peer(const char* script,
                                                        const std::vector<std::string>& args);
// The number after `prefix` in the child's next line starting with it (e.g. "port 4242").
std::optional<int> read_number(test_support::child_process& child, const std::string& prefix);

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
