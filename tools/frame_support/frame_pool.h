// A receive pool of a few reusable slots that hands each finalized frame to a consumer on the receiver's
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kwel/network/transport.h"

namespace tool {

struct received_frame {
    const kwel::network::image_header& header;
    const unsigned char* pixels;
    std::size_t pixel_bytes;
    const unsigned char* audio;
    std::size_t audio_bytes;
};

class frame_pool : public kwel::network::memory_pool {
public:
    using consumer = std::function<void(const received_frame&)>;

    frame_pool(int slots, consumer on_frame);

    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux, std::size_t aux_bytes,
                bool reserved) override;
    void finalize(int slot, const kwel::network::image_header& header) override;
    void cancel(int slot) override;

    int free_slots() const;
    uint64_t finalized() const { return finalized_; }
    uint64_t cancelled() const { return cancelled_; }
    uint64_t requests() const { return requests_; }
    // Calls that named a slot not handed out (a receiver fault).
    uint64_t misuses() const { return misuses_; }

private:
    struct slot_state {
        std::vector<unsigned char> pixels;
        std::vector<unsigned char> audio;
        std::size_t pixel_bytes = 0;
        std::size_t audio_bytes = 0;
        bool taken = false;
    };
    bool release(int slot);

    consumer on_frame_;
    mutable std::mutex mutex_;
    std::vector<slot_state> slots_;
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> finalized_{0};
    std::atomic<uint64_t> cancelled_{0};
    std::atomic<uint64_t> misuses_{0};
};

}  // namespace tool
