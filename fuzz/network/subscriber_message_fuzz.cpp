// Fuzzes the subscriber's whole message handling over an in-process socket pair: the input is a list
// of parts (each a 32-bit little-endian length and its bytes); every pool slot asked for must be
// finalised or cancelled, and nothing is finalised that was not asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <zmq.hpp>

#include "kwel/network/client_zmq.h"

namespace kwel::network {
struct client_zmq_testing {
    static void handle(client_zmq& client, zmq::socket_t& socket, bool& delivered) {
        client.handle_message(socket, delivered);
    }
};
}  // namespace kwel::network

namespace {

namespace kn = kwel::network;

// Two slots with buffers of the asked size; every other frame is adopted instead, its storage read to the
// end of the sizes given. Any slot left open after a message is a fault.
class checking_pool : public kn::memory_pool {
public:
    int adopt(adopted_frame frame) override {
        if (open_ >= 0) std::abort();
        adopt_next_ = !adopt_next_;
        if (!adopt_next_) return k_not_adopted;
        if (!frame.owner || !frame.pixels || (frame.aux_bytes != 0 && !frame.aux)) std::abort();
        pixels_.assign(frame.pixels, frame.pixels + frame.pixel_bytes);
        aux_.assign(frame.aux, frame.aux + frame.aux_bytes);
        owner_ = std::move(frame.owner);
        open_ = next_++ % 2;
        return open_;
    }
    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux, std::size_t aux_bytes,
                bool) override {
        if (open_ >= 0) std::abort();  // the subscriber handles one message at a time
        pixels_.assign(pixel_bytes, 0);
        aux_.assign(aux_bytes, 0);
        *pixels = pixels_.data();
        *aux = aux_bytes ? aux_.data() : nullptr;
        open_ = next_++ % 2;
        return open_;
    }
    void finalize(int slot, const kn::image_header& header) override {
        if (slot != open_ || header.payload_size() != pixels_.size()) std::abort();
        open_ = -1;
        owner_.reset();
    }
    void cancel(int slot) override {
        if (slot != open_) std::abort();
        open_ = -1;
    }
    bool settled() const { return open_ < 0; }

private:
    std::vector<unsigned char> pixels_, aux_;
    std::shared_ptr<void> owner_;
    bool adopt_next_ = false;
    int open_ = -1;
    int next_ = 0;
};

struct harness {
    zmq::context_t context;
    zmq::socket_t sender{context, zmq::socket_type::pair};
    zmq::socket_t receiver{context, zmq::socket_type::pair};
    checking_pool pool;
    kn::client_zmq client{pool, "fuzz", kn::client_zmq_type::ipc};  // never started: no socket of its own

    harness() {
        receiver.bind("inproc://subscriber_fuzz");
        sender.connect("inproc://subscriber_fuzz");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static harness* h = new harness();
    std::vector<zmq::message_t> parts;
    while (size >= 4 && parts.size() < 8) {
        uint32_t length = 0;
        std::memcpy(&length, data, 4);
        data += 4;
        size -= 4;
        length = static_cast<uint32_t>(std::min<size_t>(length, size));
        parts.emplace_back(data, length);
        data += length;
        size -= length;
    }
    if (parts.empty()) return 0;
    for (size_t i = 0; i < parts.size(); ++i)
        h->sender.send(parts[i], i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    bool delivered = false;
    kn::client_zmq_testing::handle(h->client, h->receiver, delivered);
    if (!h->pool.settled()) std::abort();
    // The message was consumed whole: nothing of it is left for the next one.
    zmq::message_t rest;
    if (h->receiver.recv(rest, zmq::recv_flags::dontwait)) std::abort();
    return 0;
}
