// TCP frame client: reads a TCP frame server's stream (header, pixels, audio) into pool slots on its own
// I/O thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kwel/network/tcp_frame_reader.h"
#include "kwel/network/transport.h"

namespace kwel::network {

class asio_context;

class client : public client_base {
public:
    client(memory_pool& pool, const std::string& host, int port);
    ~client() override;  // stops first
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Resolves and connects (blocking), then reads on the I/O thread; false, with the reason in the log,
    // when the host is unknown, nothing accepts the connection or the port is not 0 to 65535.
    bool start(std::function<void()> callback) override;
    void stop() override;

private:
    // One asynchronous read of exactly what the reader asks for next (header, pixels, audio or discard).
    void read_next();
    void on_read(bool ok, std::size_t bytes);
    void connection_lost();

    std::unique_ptr<asio_context> context_;
    std::thread io_thread_;
    std::function<void()> callback_;
    memory_pool& pool_;
    std::string host_;
    int port_;
    std::unique_ptr<tcp_frame_reader> reader_;  // touched by the I/O thread only while reading
};

}  // namespace kwel::network
