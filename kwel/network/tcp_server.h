// TCP frame server: writes every frame as a byte stream to each connected receiver, on the loopback address
// unless serving all interfaces is asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kwel/network/tcp_session.h"
#include "kwel/network/transport.h"

namespace kwel::network {

class asio_server_context;

class server : public server_consumer {
public:
    static constexpr int k_backlog = 128;
    // Receivers served at once; a further connection is closed as soon as it is accepted.
    static constexpr std::size_t k_max_sessions = 16;
    // A receiver that takes no byte of a frame for this long (one that never reads) is disconnected, so it
    // holds neither its buffers nor one of the sessions for ever.
    static constexpr std::chrono::milliseconds k_stall_deadline{5000};

    // Listens on 127.0.0.1 (or on every IPv4 interface when any_address is set) at `port`; port 0 takes a
    // free one (see local_port). A failure is logged and leaves a server that accepts nobody.
    explicit server(uint16_t port, bool any_address = false);
    ~server() override;
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // `size` must equal the header's payload size (a mismatch is logged and nothing is sent); the first
    // frame sent is kept for receivers that connect later.
    void send_data(const image_header& header, const uint8_t* pixels, std::size_t size) override;
    void send_data(const image_header& header, const uint8_t* pixels, std::size_t size, const uint8_t* audio,
                   std::size_t audio_size) override;
    void stop() override;
    bool has_clients() override;
    const image_header& get_cache_header() const override { return cache_header_; }
    std::span<const uint8_t> get_cache_data() const override { return cache_data_; }

    // The port listened on; 0 when listening failed.
    uint16_t local_port() const { return local_port_; }
    // Waits until every open connection has written the frames queued for it; false on timeout.
    bool wait_until_sent(std::chrono::milliseconds timeout);
    // Removes closed connections.
    void cleanup();
    // For tests: another stall deadline, from the next check on.
    void set_stall_deadline(std::chrono::milliseconds deadline);

private:
    void do_accept();
    void watch_stalls();
    // Drops an ended session from the list at once (its buffers go when its last write returns).
    void forget(const session* ended);
    void queue_frame(const image_header& header, const uint8_t* pixels, std::size_t size,
                     const uint8_t* audio, std::size_t audio_size);

    std::unique_ptr<asio_server_context> context_;
    std::unique_ptr<std::thread> io_thread_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<session>> connections_;
    std::atomic<bool> stopping_{false};
    image_header cache_header_;
    std::vector<uint8_t> cache_data_;
    uint16_t local_port_ = 0;
    std::chrono::milliseconds stall_deadline_ = k_stall_deadline;  // I/O thread
};

}  // namespace kwel::network
