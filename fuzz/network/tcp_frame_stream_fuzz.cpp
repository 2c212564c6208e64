// Fuzzes the TCP client's handling of the frame stream: headers, pool slots, payload, audio and discards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kwel/network/tcp_frame_reader.h"

namespace {

// Gives out buffers of exactly the asked size for small frames and refuses every other request, so both
// the slot path and the discard path run; checks that only slots it gave out come back.
class checking_pool : public kwel::network::memory_pool {
public:
    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux, std::size_t aux_bytes,
                bool) override {
        if (taken_ || pixel_bytes > (1u << 16) || aux_bytes > (1u << 16) || (++requests_ % 3) == 0) return -1;
        pixels_.assign(pixel_bytes, 0);
        audio_.assign(aux_bytes, 0);
        *pixels = pixels_.data();
        if (aux != nullptr && aux_bytes != 0) *aux = audio_.data();
        taken_ = true;
        return 0;
    }
    void finalize(int slot, const kwel::network::image_header& header) override {
        if (slot != 0 || !taken_ || !header.passes_receive_limits()) __builtin_trap();
        taken_ = false;
    }
    void cancel(int slot) override {
        if (slot != 0 || !taken_) __builtin_trap();
        taken_ = false;
    }

private:
    std::vector<unsigned char> pixels_;
    std::vector<unsigned char> audio_;
    bool taken_ = false;
    unsigned requests_ = 0;
};

}  // namespace

// The first byte sets how the stream arrives: in reads of at most 1 to 256 bytes, or whole targets.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
    ++data;
    --size;
    checking_pool pool;
    kwel::network::tcp_frame_reader reader(pool);
    while (size > 0) {
        const auto target = reader.next();
        if (target.data == nullptr || target.size == 0) __builtin_trap();
        const std::size_t n = std::min({target.size, size, piece});
        std::memcpy(target.data, data, n);
        data += n;
        size -= n;
        if (!reader.received(n)) break;  // the client closes the connection here
    }
    return 0;
}
