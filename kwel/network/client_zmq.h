// ZeroMQ frame subscriber: validates every frame, receives it into a pool slot, watches for silence.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <zmq.hpp>

#include "kwel/network/transport.h"
#include "kwel/network/zmq_utils.h"

namespace kwel::network {

class client_zmq : public client_base, public std::enable_shared_from_this<client_zmq> {
public:
    // Frames the receive queue holds. The messaging library allocates every received frame afresh and
    // bounds its queue in frames, not bytes: 75 frames of 8K would be 10 GB of new pages, faulted in by a
    // reader that is already behind. Two keep the reader busy while the next frame arrives; later frames
    // wait at the publisher, which bounds them in bytes. (A bound fitted to the frame size cannot be
    // changed on a live connection: a raised bound there can stall it for good.)
    static constexpr int k_receive_hwm = 2;
    static constexpr int64_t k_silence_ns = 2400000000;  // the watchdog reports after 2.4 s without a message
    static constexpr int k_watchdog_check_ms = 600;

    // Creates the context (raises zmq::error_t when that fails); no socket and no thread yet.
    client_zmq(memory_pool& pool, const char* id, client_zmq_type type);
    ~client_zmq() override;  // stops first
    client_zmq(const client_zmq&) = delete;
    client_zmq& operator=(const client_zmq&) = delete;

    // Starts the watchdog and receive threads; false when they already run.
    bool start(std::function<void()> callback) override;
    void stop() override;

    // Steady clock (ns) at the start of the latest receive pass, right after the previous message.
    std::atomic<int64_t> last_message_time{0};

private:
    friend struct client_zmq_testing;  // the fuzz harness drives handle_message over its own socket pair
    class connection;
    void receive_loop(std::function<void()> callback);
    void watchdog_loop(std::function<void()> callback);
    bool receive_until_stopped(const std::string& endpoint);
    bool wait_for_own_socket_file(const std::string& path);
    void handle_message(zmq::socket_t& socket, bool& delivered);
    void wake_all();

    memory_pool& pool_;
    std::unique_ptr<zmq::context_t> context_;
    std::thread receive_thread_;
    std::thread watchdog_thread_;
    std::atomic<bool> running_{false};
    std::string id_;
    std::mutex wait_mutex_;
    std::condition_variable wake_;
    client_zmq_type type_;
};

}  // namespace kwel::network
