// A receive pool that holds its slots for the TCP frame tests, and the pattern bytes they compare with.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "kwel/network/transport.h"

namespace network_test {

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
