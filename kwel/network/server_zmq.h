// ZeroMQ frame publisher: multipart frames on an ipc endpoint, optional subscriber counting, keep-alive.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "kwel/core/page_buffer.h"
#include "kwel/network/send_buffers.h"
#include "kwel/network/transport.h"
#include "kwel/network/zmq_utils.h"

namespace kwel::network {

class server_zmq : public server_consumer {
public:
    static constexpr int k_send_hwm = 75;
    // Socket send buffer asked of the kernel (which caps it at net.core.wmem_max): a frame of tens of
    // megabytes then crosses in a few large writes instead of hundreds of wake-ups on both sides.
    static constexpr int k_socket_send_buffer = 4 << 20;
    static constexpr int64_t k_keep_alive_after_ns = 1000000000;  // re-send after more than 1 s of silence
    static constexpr int k_keep_alive_check_ms = 500;
    static constexpr uint64_t k_cache_every = 25;  // frames 1, 26, 51, ... refresh the cache
    // Frames queued for slow subscribers may hold this many bytes (and always two frames); a frame
    // beyond it is dropped and counted, so a stalled subscriber cannot fill the host's memory.
    static constexpr std::size_t k_max_bytes_in_flight = std::size_t{256} << 20;
    // Spare frame buffers kept while no frame is sent: a viewer's stream that resumes after a pause lands
    // in memory written before. Fresh pages cost their first fill and their first send again, about a
    // frame time for a 1920 x 1080 frame even when they are mapped in at once.
    static constexpr std::size_t k_spare_bytes_kept_idle = std::size_t{64} << 20;

    // Binds the endpoint and starts the keep-alive thread. A failure other than the context's leaves a
    // publisher without a socket (sends refused, no clients); a failed context raises zmq::error_t.
    server_zmq(const char* id, server_zmq_type type, server_zmq_client_tracking tracking);
    ~server_zmq() override;  // stops first
    server_zmq(const server_zmq&) = delete;
    server_zmq& operator=(const server_zmq&) = delete;

    void send_data(const image_header& header, const uint8_t* pixels, std::size_t size) override;
    void send_data(const image_header& header, const uint8_t* pixels, std::size_t size, const uint8_t* audio,
                   std::size_t audio_size) override;
    // A recycled buffer, or an empty one (a dropped frame, counted) while too many bytes are in flight.
    frame_buffer frame_buffer_for(std::size_t size) override;
    // Sends the buffer's bytes as they are; the messaging library gives the buffer back once they went
    // out, so the caller neither copies nor waits.
    void send_frame(const image_header& header, frame_buffer pixels, const uint8_t* audio,
                    std::size_t audio_size) override;
    void stop() override;
    bool has_clients() override;
    // This publisher's cached frame (the one keep-alives re-send).
    const image_header& get_cache_header() const override { return header_cache_; }
    std::span<const uint8_t> get_cache_data() const override;

    // False when the endpoint could not be bound (the reason was logged once); sends are then dropped.
    bool is_bound() const { return socket_ != nullptr; }
    // Why the bind failed; empty while bound.
    const std::string& bind_error() const { return bind_error_; }
    // Bytes of lent buffers not back yet: being filled, queued for subscribers or on their way out.
    std::size_t bytes_in_flight() const { return buffers_->bytes_in_flight(); }
    // Frames dropped because too many bytes were still queued for subscribers.
    uint64_t dropped_frames() const { return dropped_frames_; }

    // Re-sends the cached frame with the watchdog flag; called by the keep-alive thread.
    void send_keep_alive();
    // Reads pending subscribe and unsubscribe notices; the send mutex must be held.
    void drain_subscriptions_locked();

private:
    bool bind(const char* id, server_zmq_type type, server_zmq_client_tracking tracking);
    bool bind_ipc_privately(const std::string& endpoint, const std::string& path);
    bool refuse_bind(std::string reason);
    void keep_alive_loop();
    void wake_keep_alive();
    // Checks a frame under the send mutex; false (with a warning) when it must not go out.
    bool accepts_locked(const image_header& header, const uint8_t* pixels, std::size_t size,
                        std::size_t audio_size);
    // A recycled buffer, or an empty one while too many bytes are in flight (a dropped frame, counted).
    frame_buffer take_buffer(std::size_t size);
    // Sends the header, pixel and audio parts and counts the send; the send mutex is held.
    void send_parts_locked(const image_header& header, zmq::message_t pixels, const uint8_t* audio,
                           std::size_t audio_size);
    // Copies every 25th frame into the cache that keep-alives re-send; the send mutex is held.
    void refresh_cache_locked(const image_header& header, const uint8_t* pixels, std::size_t size,
                              const uint8_t* audio, std::size_t audio_size);

    std::mutex send_mutex_;
    std::unique_ptr<zmq::context_t> context_;
    std::unique_ptr<zmq::socket_t> socket_;
    std::unique_ptr<std::thread> keep_alive_;
    std::atomic<bool> running_{false};
    std::atomic<int64_t> last_send_ns_{0};
    bool tracking_ = false;
    int subscribers_ = 0;
    std::mutex wait_mutex_;
    std::condition_variable wake_;

    // The frame cache belongs to this publisher, guarded by the send mutex. Its pixels are pages of their
    // own, shared with the keep-alive messages that carry them without a copy; a refresh while such a
    // message is still queued fills new pages.
    struct cached_pixels {
        kwel::core::page_buffer pages;
        std::size_t size = 0;
    };
    image_header header_cache_;
    std::shared_ptr<cached_pixels> pixel_cache_ = std::make_shared<cached_pixels>();
    std::vector<uint8_t> audio_cache_;
    uint64_t cache_counter_ = 0;
    std::atomic<uint64_t> dropped_frames_{0};
    std::string bind_error_;

    std::shared_ptr<send_buffers> buffers_ = send_buffers::create();
};

}  // namespace kwel::network
